/*
 * Simulates the watch's side of a block protocol for payment files in both directions, sharing the
 * wearable with another block-protocol player through an item claim. Items the wearable offers go
 * to claim, which routes 0xB0/0xB1 answers to the outgoing push held in push_ and 0xA0/0xA1
 * packets to the incoming file held in inbound_, declining anything else. pushFile splits the
 * payload into blocks and sends the header, then each phone answer advances, repeats or ends the
 * push one block at a time. Both directions change state under mutex_ and collect their
 * notifications, which are sent only after the lock is released.
 */
#include "sim/WearablePayment.hpp"

#include <algorithm>

#include "qzble/link/BLEFrame.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Crc16.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableFileTransfer.hpp"

namespace qzble::sim {

namespace {

// The name under which this player reserves its exchange, takes its turn and registers its claim
// on the wearable.
constexpr const char* kPlayer = "sim::WearablePayment";

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// One length byte, then the text's characters.
void appendText(Bytes& out, const std::string& text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// One message of the phone's block protocol (header payload or block), joined from its packets.
struct Joined {
    Bytes bytes;
    // The total announced by packet 0; the message is whole once bytes reaches it.
    std::size_t length = 0;
    std::uint16_t crc = 0;
    // Set by packet 0 and cleared when the message is returned, so later packets that arrive with
    // no packet 0 before them are ignored.
    bool active = false;

    // The whole message once its last packet arrived.
    std::optional<Bytes> feed(const Bytes& packet) {
        // Bytes 1 and 2 hold the block number and bytes 3 and 4 the packet index. Packet 0 adds
        // the length at 5 and 6 and the CRC at 7 and 8, with data from byte 9; later packets carry
        // data from byte 5.
        const ByteReader reader(packet);
        const auto index = reader.be16At(3);
        if (!index) return std::nullopt;
        // A new packet 0 restarts the message and discards whatever was gathered.
        if (*index == 0) {
            const auto total = reader.be16At(5);
            const auto checksum = reader.be16At(7);
            if (!total || !checksum) return std::nullopt;
            bytes.clear();
            length = *total;
            crc = *checksum;
            active = true;
            const auto rest = reader.tailFrom(9);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        } else if (active) {
            const auto rest = reader.tailFrom(5);
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        }
        // Packets are appended in arrival order without checking their index or block number, and
        // bytes beyond the length are kept in the returned message.
        if (!active || bytes.size() < length) return std::nullopt;
        active = false;
        return bytes;
    }
};

}  // namespace

// The 32-bit payload length is written as two big-endian halves, high first, so a 70000-byte
// payload gives 00 01 11 70.
Bytes PaymentFrames::metadata(std::uint8_t type, const std::string& name, const std::string& description,
                              ByteView payload, std::optional<std::uint16_t> fileCRC) {
    Bytes out{type};
    appendText(out, name);
    appendText(out, description);
    const auto length = static_cast<std::uint32_t>(payload.size());
    appendU16(out, static_cast<std::uint16_t>(length >> 16));
    appendU16(out, static_cast<std::uint16_t>(length & 0xFFFF));
    appendU16(out, fileCRC.value_or(crc16Modbus(payload)));
    return out;
}

Bytes PaymentFrames::header(ByteView metadata, std::optional<std::uint16_t> metadataCRC) {
    // Bytes 1 to 4 are zero; the metadata's length and CRC follow at 5 to 8, where Joined::feed
    // reads them from packet 0.
    Bytes out{0xA0, 0x00, 0x00, 0x00, 0x00};
    appendU16(out, static_cast<std::uint16_t>(metadata.size()));
    appendU16(out, metadataCRC.value_or(crc16Modbus(metadata)));
    out.insert(out.end(), metadata.begin(), metadata.end());
    return out;
}

std::vector<Bytes> PaymentFrames::blockPackets(std::uint16_t block, ByteView bytes, std::size_t firstChunk,
                                               std::size_t laterChunk,
                                               std::optional<std::uint16_t> blockCRC) {
    std::vector<Bytes> packets;
    Bytes first{0xA1};
    appendU16(first, block);
    appendU16(first, 0);
    appendU16(first, static_cast<std::uint16_t>(bytes.size()));
    appendU16(first, blockCRC.value_or(crc16Modbus(bytes)));
    // A block no longer than firstChunk goes out as packet 0 alone.
    std::size_t offset = std::min(firstChunk, bytes.size());
    first.insert(first.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    packets.push_back(std::move(first));
    for (std::uint16_t index = 1; offset < bytes.size(); ++index) {
        // laterChunk is raised to at least 1 so the loop always advances. A 64-byte block with
        // chunks of 31 and 35 gives packet 0 with 31 bytes and packet 1 with 33.
        const std::size_t chunk = std::min(std::max<std::size_t>(laterChunk, 1), bytes.size() - offset);
        Bytes packet{0xA1};
        appendU16(packet, block);
        appendU16(packet, index);
        packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
        packets.push_back(std::move(packet));
        offset += chunk;
    }
    return packets;
}

Bytes PaymentFrames::controlRequest(std::uint8_t operation) {
    return {0xEA, 0x00, 0x04, 0x00, 0x23, operation, 0x00};
}

struct WearablePayment::Push {
    Bytes header;
    std::vector<Bytes> blocks;
    PushOptions options;
    // Block numbers still to be sent once with a broken CRC; each is removed when used, so the
    // resend carries the right checksum.
    std::vector<std::uint16_t> corruptLeft;
    bool completed = false;
    bool abandoned = false;  // the phone refused it: later answers are not its
};

struct WearablePayment::Inbound {
    Joined header;
    Joined block;
    WearablePaymentFile file;
    // The length announced by the file's header; the file is done once its payload reaches it.
    std::size_t fileLength = 0;
    // True between an accepted header and the last block; block packets are declined at all other
    // times.
    bool receiving = false;
};

std::shared_ptr<WearablePayment> WearablePayment::install(const std::shared_ptr<VirtualWearable>& wearable) {
    auto payment = std::make_shared<WearablePayment>(Token{}, wearable);
    wearable->reserveExchange(WearableFileTransfer::modbusPhoneFiles, kPlayer, payment);
    // Asked before the block-protocol player's handlers, which get whatever this one leaves.
    wearable->setItemClaim(kPlayer, [weak = std::weak_ptr<WearablePayment>(payment)](const Bytes& item) {
        // Once this object is gone, every item is declined.
        auto self = weak.lock();
        return self && self->claim(item);
    });
    return payment;
}

WearablePayment::WearablePayment(Token, std::weak_ptr<VirtualWearable> wearable)
    : wearable_(std::move(wearable)), inbound_(std::make_shared<Inbound>()) {}

void WearablePayment::notifyAll(const std::vector<Bytes>& packets) const {
    auto wearable = wearable_.lock();
    if (!wearable) return;
    // Each block-protocol packet is one notification: the phone takes such items whole.
    for (const auto& packet : packets) wearable->sendNotification(packet);
}

void WearablePayment::pushFile(std::uint8_t type, const std::string& name, const std::string& description,
                               Bytes payload, PushOptions options) {
    // An empty payload gives no blocks, so the phone's acceptance of the header sends nothing
    // further.
    auto push = std::make_shared<Push>();
    push->header = PaymentFrames::header(PaymentFrames::metadata(type, name, description, payload));
    for (std::size_t offset = 0; offset < payload.size(); offset += options.blockSize) {
        const auto end = std::min(payload.size(), offset + options.blockSize);
        push->blocks.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                  payload.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // corruptLeft is copied before options is moved from.
    push->corruptLeft = options.corruptOnce;
    push->options = std::move(options);
    // A copy of the header is kept so it can be sent after the lock is released.
    Bytes header = push->header;
    {
        std::lock_guard lock(mutex_);
        // A new push replaces any earlier one, and later answers are matched against it alone.
        push_ = std::move(push);
    }
    // Taking the turn before sending the header lets handleAnswer match the phone's answers to
    // this push.
    if (auto wearable = wearable_.lock()) wearable->takeTurn(WearableFileTransfer::filesToPhone, kPlayer);
    notifyAll({header});
}

void WearablePayment::sendBlock(Push& push, std::size_t index, std::vector<Bytes>& out) {
    // An index past the last block sends nothing, so accepting the final block ends the sending
    // and completion waits for the phone's B1 FF FF 03.
    if (index >= push.blocks.size()) return;
    const auto number = static_cast<std::uint16_t>(index);
    std::optional<std::uint16_t> crc;
    if (auto it = std::find(push.corruptLeft.begin(), push.corruptLeft.end(), number);
        it != push.corruptLeft.end()) {
        push.corruptLeft.erase(it);
        // The wrong checksum is the true one XOR 0x5A5A, which never equals it.
        crc = static_cast<std::uint16_t>(crc16Modbus(push.blocks[index]) ^ 0x5A5A);
    }
    for (auto& packet : PaymentFrames::blockPackets(number, push.blocks[index], push.options.firstChunk,
                                                    push.options.laterChunk, crc))
        out.push_back(std::move(packet));
}

bool WearablePayment::pushCompleted() const {
    std::lock_guard lock(mutex_);
    return push_ && push_->completed;
}

void WearablePayment::sendControlRequest(std::uint8_t operation) {
    if (auto wearable = wearable_.lock()) wearable->sendFrame(PaymentFrames::controlRequest(operation));
}

std::vector<Bytes> WearablePayment::acknowledgements() const {
    std::lock_guard lock(mutex_);
    return acknowledgements_;
}

std::vector<Bytes> WearablePayment::controlReplies() const {
    std::vector<Bytes> replies;
    if (auto wearable = wearable_.lock())
        for (const auto& frame : wearable->receivedFrames(0xEA, 0x23)) replies.push_back(frame.rawData);
    return replies;
}

std::vector<WearablePaymentFile> WearablePayment::receivedFiles() const {
    std::lock_guard lock(mutex_);
    return receivedFiles_;
}

void WearablePayment::setHeaderAnswer(std::uint8_t status) {
    std::lock_guard lock(mutex_);
    headerAnswer_ = status;
}

// Items are routed by their first byte alone; returning false leaves the item to the other
// handlers.
bool WearablePayment::claim(const Bytes& item) {
    if (item.empty()) return false;
    switch (item[0]) {
        case 0xB0:
        case 0xB1:
            return handleAnswer(item);
        case 0xA0:
        case 0xA1:
            return handlePhonePacket(item);
        default:
            return false;
    }
}

bool WearablePayment::handleAnswer(const Bytes& item) {
    const auto wearable = wearable_.lock();
    // The wearable is asked for the turn before mutex_ is taken.
    const bool turn = wearable && wearable->hasTurn(WearableFileTransfer::filesToPhone, kPlayer);
    std::vector<Bytes> out;
    {
        std::lock_guard lock(mutex_);
        // Every answer is recorded, including those then declined.
        acknowledgements_.push_back(item);
        // Only the answers to a push in flight, and the latest file to the phone, are its own; an
        // answer is exactly four bytes (a longer 0xB0 item is a watch-face header over commands).
        if (!turn || !push_ || push_->completed || push_->abandoned || item.size() != 4) return false;
        Push& push = *push_;
        // Bytes 1 and 2 name the block the answer refers to, and byte 3 is its status.
        const std::size_t block = static_cast<std::size_t>(item[1]) << 8 | item[2];
        const std::uint8_t status = item[3];
        if (item[0] == 0xB0) {
            // B0 00 accepts the header and starts block 0; any other status abandons the push.
            if (status == 0x00) {
                sendBlock(push, 0, out);
            } else {
                push.abandoned = true;
            }
        } else if (status == 0x03) {
            // B1 with status 03 completes the push whatever block number it names.
            push.completed = true;
        } else if (status == 0x00) {
            // Status 00 asks for the following block: an answer to block 2 sends block 3.
            sendBlock(push, block + 1, out);
        } else if (status == 0x01) {
            sendBlock(push, block, out);  // again from its first packet
        } else {
            // Any other status abandons the push, and its later answers go to other handlers.
            push.abandoned = true;
        }
    }
    notifyAll(out);
    return true;
}

bool WearablePayment::handlePhonePacket(const Bytes& item) {
    Bytes answer;
    {
        std::lock_guard lock(mutex_);
        Inbound& in = *inbound_;
        if (item[0] == 0xA0) {
            // Whose file a header announces shows once it is whole: the phone sends payment files
            // with CRC-16/MODBUS, so one that fails that check is another player's.
            const auto payload = in.header.feed(item);
            // Header packets are declined until the whole header can be checked against its CRC.
            if (!payload) return false;
            if (crc16Modbus(*payload) != in.header.crc) {
                // A file of another player begins: a payment file in progress is over.
                in.receiving = false;
                in.block = {};
                return false;
            }
            const ByteReader reader(*payload);
            // The metadata is read as PaymentFrames::metadata writes it: with name "ab" and
            // description "c", the description length is at 4, the description at 5 and the 32-bit
            // payload length at 6. A field past the end makes its read fail.
            const auto nameLength = reader.u8At(1).value_or(0);
            const auto descriptionLength = reader.u8At(2u + nameLength).value_or(0);
            const auto name = reader.viewAt(2, nameLength);
            const auto description = reader.viewAt(3u + nameLength, descriptionLength);
            const auto length = reader.be32At(3u + nameLength + descriptionLength);
            const bool good = name && description && length && headerAnswer_ == 0x00;
            // The answer's status is 00 when the header is good and otherwise the status set by
            // setHeaderAnswer.
            answer = {0xB0, 0x00, 0x00, good ? std::uint8_t{0x00} : headerAnswer_};
            // A refused header also stops any file in progress.
            in.receiving = good;
            if (good) {
                in.file = WearablePaymentFile{payload->at(0),
                                              std::string(name->begin(), name->end()),
                                              std::string(description->begin(), description->end()),
                                              {}};
                in.fileLength = *length;
            }
        } else {
            // Block packets are declined unless a payment file was accepted, so they reach the
            // other player.
            if (!in.receiving) return false;
            const auto number = ByteReader(item).be16At(1).value_or(0);
            const auto block = in.block.feed(item);
            // Partial block packets are taken but not answered.
            if (!block) return true;
            if (crc16Modbus(*block) != in.block.crc) {
                // A bad block is answered with status 01 for the number its packet carries, asking
                // for it again.
                answer = {0xB1, item[1], item[2], 0x01};
            } else {
                // Blocks are appended in arrival order without checking their numbers.
                in.file.payload.insert(in.file.payload.end(), block->begin(), block->end());
                if (in.file.payload.size() < in.fileLength) {
                    answer = {0xB1, static_cast<std::uint8_t>(number >> 8),
                              static_cast<std::uint8_t>(number & 0xFF), 0x00};
                } else {
                    // The final block is answered FF FF 03 instead of with its number; the file is
                    // stored and reception ends.
                    answer = {0xB1, 0xFF, 0xFF, 0x03};
                    receivedFiles_.push_back(std::move(in.file));
                    in.file = {};
                    in.receiving = false;
                }
            }
        }
    }
    notifyAll({answer});
    return true;
}

}  // namespace qzble::sim
