/*
 * Simulates the device side of watch-face and image uploads by inspecting each raw write the phone
 * makes to the virtual wearable. Every write passes through onWrite, which runs handle under the
 * mutex and afterwards, unlocked, drops the link if finishBlock flagged it. handle is a small
 * state machine: expecting_ says whether the following writes are unframed raw-dial bytes or
 * packetized 0xAE image data, and otherwise it dispatches on 0xB0, 0xAF and 0xAD headers. Finished
 * blocks land in per-transfer maps keyed by index, which the accessors join. Notifications to the
 * phone are sent after the lock is released.
 */
#include "sim/WearableInstall.hpp"

#include <string>
#include <utility>

#include "qzble/support/Crc16.hpp"

namespace qzble::sim {

namespace {

// Reads a big-endian 16-bit value from `at` and `at + 1`; both must exist.
std::uint16_t be16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// std::map iterates by key, so blocks come out in index order whatever order they arrived in, and
// a block stored twice appears once.
Bytes joined(const std::map<std::int64_t, Bytes>& blocks) {
    Bytes out;
    for (const auto& [index, block] : blocks) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Matches the 7-byte form AB 00 04 FF <command> 80 <flag>; the flag in byte 6 is left to the
// caller (for 0x87, 01 enters raw-dial mode and anything else leaves it).
bool isStateCommand(const Bytes& w, std::uint8_t command) {
    return w.size() == 7 && w[0] == 0xAB && w[1] == 0x00 && w[2] == 0x04 && w[3] == 0xFF && w[4] == command &&
           w[5] == 0x80;
}

}  // namespace

std::shared_ptr<WearableInstall> WearableInstall::install(const std::shared_ptr<VirtualWearable>& wearable) {
    // make_shared needs a public constructor; the private Token keeps code outside this class from
    // calling it.
    auto install = std::make_shared<WearableInstall>(Token{}, wearable);
    // The hook holds only a weak pointer, so the wearable does not keep this object alive; once it
    // is gone the hook returns false for every write.
    wearable->setRawWriteHook([weak = install->weak_from_this()](const Bytes& write) {
        auto self = weak.lock();
        return self && self->onWrite(write);
    });
    wearable->respond(0xEA, 0x19, WearableAnswer{{extendedFrame(0x00, 0x19, Bytes{0x01})}, {}});
    return install;
}

WearableInstall::WearableInstall(Token, std::weak_ptr<VirtualWearable> wearable)
    : wearable_(std::move(wearable)) {}

void WearableInstall::setRequestScript(RequestScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void WearableInstall::neverAnswerDialSerial(std::int64_t index) {
    std::lock_guard lock(mutex_);
    silentSerial_ = index;
}

// Indices 0 to 255 go as 00 and the index. Larger ones are split into their decimal digits at each
// position from the left, skipping splits whose low part has a leading zero, and the first split
// with both parts at most 255 wins: 300 skips 3|00 and gives 30|0 (1E 00), and 2560 rejects 2|560
// and gives 25|60 (19 3C). Negative indices, and ones with no fitting split such as 999999, give
// nothing.
std::optional<std::pair<std::uint8_t, std::uint8_t>> WearableInstall::encodeImageIndex(std::int64_t index) {
    if (index < 0) return std::nullopt;
    if (index < 256) return std::pair<std::uint8_t, std::uint8_t>{0, static_cast<std::uint8_t>(index)};
    const std::string digits = std::to_string(index);
    for (std::size_t split = 1; split < digits.size(); ++split) {
        const std::string high = digits.substr(0, split);
        const std::string low = digits.substr(split);
        if (low.size() > 1 && low[0] == '0') continue;
        const auto h = std::stoll(high);
        const auto l = std::stoll(low);
        if (h <= 255 && l <= 255)
            return std::pair<std::uint8_t, std::uint8_t>{static_cast<std::uint8_t>(h),
                                                         static_cast<std::uint8_t>(l)};
    }
    return std::nullopt;
}

// The script is copied under the lock and called outside it, so it may call back into this object;
// without a script, header 4 leads to a request for block 5.
std::optional<std::int64_t> WearableInstall::nextRequest(std::int64_t announced, bool last) const {
    RequestScript script;
    {
        std::lock_guard lock(mutex_);
        script = script_;
    }
    if (script) return script(announced, last);
    return announced + 1;
}

void WearableInstall::notify(const Bytes& data) {
    if (auto wearable = wearable_.lock()) wearable->sendNotification(data);
}

void WearableInstall::loseLinkAfterBlock(std::int64_t index) {
    std::lock_guard lock(mutex_);
    linkLossAfter_ = index;
}

// Runs with mutex_ held. A CRC mismatch is only counted: the block is still stored, replacing any
// earlier copy at that index. The link loss is only flagged here because onWrite disconnects after
// the lock is released. pending is cleared for the next header.
void WearableInstall::finishBlock(std::map<std::int64_t, Bytes>& into, Pending& pending) {
    if (crc16Modbus(pending.data) != pending.crc) ++crcErrors_;
    if (linkLossAfter_ == pending.index) {
        linkLossAfter_.reset();
        loseLink_ = true;
    }
    into[pending.index] = std::move(pending.data);
    pending = {};
}

// The write is handled completely, including its notifications, before the link is dropped.
bool WearableInstall::onWrite(const Bytes& w) {
    const bool taken = handle(w);
    bool lose = false;
    {
        std::lock_guard lock(mutex_);
        lose = std::exchange(loseLink_, false);
    }
    if (lose) {
        if (auto wearable = wearable_.lock()) wearable->peripheral()->disconnect();
    }
    return taken;
}

bool WearableInstall::handle(const Bytes& w) {
    std::unique_lock lock(mutex_);
    // A transfer that gave up sends its end command (raw dial) or its next header (image) where
    // data was due.
    if (expecting_ == Data::raw && isStateCommand(w, 0x87)) expecting_ = Data::none;
    // Only the first write of an image chunk must begin with 0xAE, so any other first write ends
    // the chunk and is handled as a command below.
    if (expecting_ == Data::image && firstImageWrite_ && w[0] != 0xAE) expecting_ = Data::none;
    // Unframed data that follows a block or chunk header.
    if (expecting_ == Data::raw) {
        // Raw bytes accumulate across writes; a write that overshoots the header's length is kept
        // whole, so a stored block can be longer than announced.
        current_.data.insert(current_.data.end(), w.begin(), w.end());
        if (current_.data.size() >= current_.length) {
            expecting_ = Data::none;
            finishBlock(raw_, current_);
        }
        return true;
    }
    if (expecting_ == Data::image) {
        // One packetized command: the first write whole, then a sequence byte and the rest.
        imageBuffer_.insert(imageBuffer_.end(), w.begin() + (firstImageWrite_ ? 0 : 1), w.end());
        firstImageWrite_ = false;
        // The whole buffer is reparsed on every write. Each packet is AE, a size byte counting the
        // two sequence bytes and the payload, a big-endian sequence number, then size - 2 payload
        // bytes, so AE 05 00 01 x y z is sequence 1 with three bytes and the next packet starts
        // seven bytes on. Parsing stops at the first incomplete packet.
        std::size_t offset = 0;
        Bytes payload;
        std::vector<std::int64_t> sequences;
        while (offset + 4 <= imageBuffer_.size() && imageBuffer_[offset] == 0xAE) {
            const std::size_t size = imageBuffer_[offset + 1];
            if (size < 2 || offset + 2 + size > imageBuffer_.size()) break;
            sequences.push_back(be16(imageBuffer_, offset + 2));
            payload.insert(payload.end(), imageBuffer_.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                           imageBuffer_.begin() + static_cast<std::ptrdiff_t>(offset + 2 + size));
            offset += 2 + size;
        }
        // Sequence numbers are recorded only once the chunk is complete, so a chunk that is given
        // up adds none.
        if (payload.size() >= current_.length) {
            expecting_ = Data::none;
            sequences_.insert(sequences_.end(), sequences.begin(), sequences.end());
            current_.data = std::move(payload);
            finishBlock(image_, current_);
        }
        return true;
    }

    // Outside a transfer, the 0x87 state command decides whether later 0xB0 headers open raw-dial
    // blocks or dial-over-commands blocks.
    if (isStateCommand(w, 0x87)) rawMode_ = w[6] == 0x01;
    if (w.size() == 12 && w[0] == 0xB0) {
        // A 12-byte header carries the length in bytes 1 and 2, the index in 3 and 4, the CRC in 5
        // and 6 and the last flag in byte 7.
        Pending header{be16(w, 3), be16(w, 1), be16(w, 5), {}};
        const bool last = w[7] == 1;
        if (rawMode_) {
            current_ = header;
            expecting_ = Data::raw;
            lock.unlock();
            // A script that returns nothing leaves the header unanswered, but the block's data is
            // still expected.
            if (auto next = nextRequest(header.index, last)) {
                notify(Bytes{0xB0, 0x00, static_cast<std::uint8_t>(*next >> 8),
                             static_cast<std::uint8_t>(*next)});
            }
            return false;
        }
        // The block's bytes arrive in 0xAF commands; a new header replaces an unfinished block.
        dialCommand_ = header;
        const bool silent = silentSerial_ == header.index;
        lock.unlock();
        if (!silent) notify(Bytes{0xB0, 0x00, 0x00, 0x00, 0xB0});
        return false;
    }
    // Each 0xAF write carries data after five framing bytes. Every such write is acknowledged,
    // including the one that completes the block.
    if (w.size() >= 5 && w[0] == 0xAF && dialCommand_) {
        dialCommand_->data.insert(dialCommand_->data.end(), w.begin() + 5, w.end());
        if (dialCommand_->data.size() >= dialCommand_->length) {
            finishBlock(dialCommands_, *dialCommand_);
            dialCommand_.reset();
        }
        lock.unlock();
        notify(Bytes{0xAF, 0x00, 0x00, 0x00, 0xAF});
        return false;
    }
    if (w.size() == 12 && w[0] == 0xAD) {
        Pending header{be16(w, 3), be16(w, 1), be16(w, 5), {}};
        // Zero length marks a control frame: only its status byte, the write's last, is kept, and
        // no transfer begins.
        if (header.length == 0) {
            controls_.push_back(w[11]);
            lock.unlock();
            notify(Bytes{0xAD, 0x00, 0x00, 0x00, 0xAD});
            return false;
        }
        const bool last = w[7] == 1;
        current_ = header;
        expecting_ = Data::image;
        firstImageWrite_ = true;
        imageBuffer_.clear();
        lock.unlock();
        const auto next = nextRequest(header.index, last);
        // An index with no decimal-digit form is answered like no request.
        const auto encoded = next ? encodeImageIndex(*next) : std::nullopt;
        // With no request to make, the header still gets an answer that is no request.
        notify(encoded ? Bytes{0xAD, 0x00, encoded->first, encoded->second} : Bytes{0xAD, 0x00, 0x00});
        return false;
    }
    return false;
}

Bytes WearableInstall::rawDialFile() const {
    std::lock_guard lock(mutex_);
    return joined(raw_);
}

Bytes WearableInstall::imageFile() const {
    std::lock_guard lock(mutex_);
    return joined(image_);
}

Bytes WearableInstall::dialCommandFile() const {
    std::lock_guard lock(mutex_);
    return joined(dialCommands_);
}

std::size_t WearableInstall::crcErrors() const {
    std::lock_guard lock(mutex_);
    return crcErrors_;
}

std::vector<std::int64_t> WearableInstall::imagePacketSequences() const {
    std::lock_guard lock(mutex_);
    return sequences_;
}

std::vector<std::uint8_t> WearableInstall::controlFrames() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

}  // namespace qzble::sim
