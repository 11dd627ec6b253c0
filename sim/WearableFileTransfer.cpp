/*
 * Plays the watch end of the block file transfer in both directions. A0 (header) and A1 (data)
 * packets come from the phone; B0 and B1 are the phone's answers to the watch's own sends.
 * handlePacket routes each packet under the mutex, and the handlers only fill an Actions list that
 * run carries out after the lock is released. A received file is a checked header, then blocks in
 * order, ending with a running checksum compared with the file's. A sent file goes out as a
 * header, and each success answer queues the next block.
 */
#include "sim/WearableFileTransfer.hpp"

#include <algorithm>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Crc16.hpp"
#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

namespace {

constexpr const char* kPlayer = "sim::WearableFileTransfer";
constexpr std::uint8_t kHeader = 0xA0;
constexpr std::uint8_t kData = 0xA1;
constexpr std::uint8_t kHeaderAnswer = 0xB0;
constexpr std::uint8_t kDataAnswer = 0xB1;
// A first packet carries flag, block number, packet index, length and checksum, two bytes each
// after the flag: 9 bytes. Later packets carry only flag, block number and index: 5 bytes.
constexpr std::size_t kFirstPrefix = 9;
constexpr std::size_t kNextPrefix = 5;
constexpr std::uint16_t kCorruption = 0x5A5A;

// Answer codes, the same for headers and blocks where they overlap.
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kCancel = 1;
constexpr std::uint8_t kError = 2;
constexpr std::uint8_t kReceiveSuccess = 3;
constexpr std::uint8_t kReceiveFailed = 4;

// `initial` lets the checksum continue over several blocks, as the running file checksum does.
std::uint16_t checksum(ByteView data, FileTransferChecksumAlgorithm algorithm,
                       std::uint16_t initial = 0xFFFF) {
    return algorithm == FileTransferChecksumAlgorithm::modbus ? crc16Modbus(data, initial)
                                                              : crc16CcittFalse(data, initial);
}

void putU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

/// A header or block cut into packets of at most `mtu` bytes.
std::vector<Bytes> packetize(std::uint8_t flag, std::uint16_t blockNo, ByteView payload, std::uint16_t crc,
                             std::size_t mtu) {
    std::vector<Bytes> packets;
    std::size_t offset = 0;
    std::uint16_t index = 0;
    // The do-while means an empty payload still yields one first packet declaring length 0.
    // Example with mtu 20 and 30 payload bytes: 11 bytes after the 9-byte prefix, then 15 after a
    // 5-byte prefix, then the last 4, at indexes 0, 1 and 2.
    do {
        Bytes packet{flag};
        putU16(packet, blockNo);
        putU16(packet, index);
        if (index == 0) {
            putU16(packet, static_cast<std::uint16_t>(payload.size()));
            putU16(packet, crc);
        }
        const std::size_t room = mtu - packet.size();
        const std::size_t take = std::min(room, payload.size() - offset);
        packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                      payload.begin() + static_cast<std::ptrdiff_t>(offset + take));
        offset += take;
        ++index;
        packets.push_back(std::move(packet));
    } while (offset < payload.size());
    return packets;
}

// Always four bytes: flag, block number and answer code, the length onPhoneAnswer requires.
Bytes answerPacket(std::uint8_t flag, std::uint16_t blockNo, std::uint8_t code) {
    Bytes packet{flag};
    putU16(packet, blockNo);
    packet.push_back(code);
    return packet;
}

}  // namespace

/// The header or block being collected, and the file a header opened.
struct WearableFileTransfer::Incoming {
    // The unit being collected.
    bool collecting = false;
    bool isHeader = false;
    std::uint16_t blockNo = 0;
    std::size_t length = 0;
    std::uint16_t crc = 0;
    Bytes buffer;
    // The accepted file.
    std::optional<WearableReceivedFile> file;
    std::uint32_t received = 0;
    std::uint16_t nextBlock = 0;
    std::uint16_t runningCrc = 0xFFFF;
};

struct WearableFileTransfer::Outgoing {
    WearableOutgoingFile file;
    std::size_t blockCount = 0;
};

std::shared_ptr<WearableFileTransfer> WearableFileTransfer::install(
    const std::shared_ptr<VirtualWearable>& wearable, WearableFileTransferConfig config) {
    const std::weak_ptr<VirtualWearable> weakWearable = wearable;
    auto transfer = make(
        [weakWearable](const Bytes& packet) {
            auto w = weakWearable.lock();
            if (!w) return;
            // The first packet of a header of its own file: the phone's answers are its from now on.
            if (packet.size() >= 5 && packet[0] == kHeader && packet[3] == 0 && packet[4] == 0)
                w->takeTurn(filesToPhone, kPlayer);
            w->sendNotification(packet);
        },
        [weakWearable] {
            // A cued link drop disconnects the wearable's peripheral; nothing happens once the
            // wearable is gone.
            if (auto w = weakWearable.lock()) w->peripheral()->disconnect();
        },
        config);
    if (config.checksum == FileTransferChecksumAlgorithm::modbus)
        wearable->reserveExchange(modbusPhoneFiles, kPlayer, transfer);
    const std::weak_ptr<WearableFileTransfer> weak = transfer;
    // All four flags go to handlePacket; each handler holds the transfer weakly.
    for (std::uint8_t flag : {kHeader, kData, kHeaderAnswer, kDataAnswer}) {
        wearable->setRawItemHandler(flag, [weak](const Bytes& item) {
            if (auto self = weak.lock()) self->handlePacket(item);
        });
    }
    return transfer;
}

std::shared_ptr<WearableFileTransfer> WearableFileTransfer::make(Send send, DropLink dropLink,
                                                                 WearableFileTransferConfig config) {
    return std::make_shared<WearableFileTransfer>(Token{}, std::move(send), std::move(dropLink), config);
}

WearableFileTransfer::WearableFileTransfer(Token, Send send, DropLink dropLink,
                                           WearableFileTransferConfig config)
    : send_(std::move(send)),
      dropLink_(std::move(dropLink)),
      config_(config),
      incoming_(std::make_unique<Incoming>()) {}

WearableFileTransfer::~WearableFileTransfer() = default;

void WearableFileTransfer::cueHeader(WearableTransferCue cue) {
    std::lock_guard lock(mutex_);
    headerCue_ = cue;
}

void WearableFileTransfer::cueBlock(std::uint16_t blockNo, WearableTransferCue cue) {
    std::lock_guard lock(mutex_);
    blockCues_[blockNo] = cue;
}

std::optional<WearableTransferCue> WearableFileTransfer::takeCue(std::optional<std::uint16_t> blockNo) {
    // Cues are used once: a header cue is taken and cleared, and a block cue is removed from the
    // map. Callers hold the mutex.
    if (!blockNo) return std::exchange(headerCue_, std::nullopt);
    auto it = blockCues_.find(*blockNo);
    if (it == blockCues_.end()) return std::nullopt;
    const auto cue = it->second;
    blockCues_.erase(it);
    return cue;
}

void WearableFileTransfer::handlePacket(ByteView packet) {
    if (packet.empty()) return;
    Actions actions;
    {
        std::lock_guard lock(mutex_);
        ++packets_;
        // A header packet with index 0 starts a new file, so the count restarts and then counts
        // that packet as 1. Answers (B0, B1) are not counted.
        if (packet[0] == kHeader && packet.size() >= 5 && packet[3] == 0 && packet[4] == 0)
            packetsSinceHeader_ = 0;
        if (packet[0] == kHeader || packet[0] == kData) ++packetsSinceHeader_;
        switch (packet[0]) {
            case kHeader:
                onHeaderPacket(packet, actions);
                break;
            case kData:
                onDataPacket(packet, actions);
                break;
            case kHeaderAnswer:
            case kDataAnswer:
                onPhoneAnswer(packet, actions);
                break;
            default:
                break;
        }
    }
    run(std::move(actions));
}

void WearableFileTransfer::run(Actions actions) {
    for (const auto& packet : actions.packets) send_(packet);
    // The link drops only after this round's packets are sent, so a block queued just before a
    // cued drop still goes out.
    if (actions.dropLink && dropLink_) dropLink_();
}

void WearableFileTransfer::answer(Bytes packet, Actions& actions) {
    // Recorded only when keepRecords is set; the packet is sent either way.
    if (config_.keepRecords) answers_.push_back(packet);
    actions.packets.push_back(std::move(packet));
}

// ---- receiving from the phone ------------------------------------------------------------------

void WearableFileTransfer::onHeaderPacket(ByteView packet, Actions& actions) {
    ByteReader reader(packet);
    const auto index = reader.be16At(3);
    if (!index) return;
    auto& in = *incoming_;
    // Index 0 starts a new header and replaces whatever was being collected, block or header. A
    // later packet is appended only while a header is being collected. Only whether the index is
    // zero matters: later packets are appended in arrival order.
    if (*index == 0) {
        const auto length = reader.be16At(5);
        const auto crc = reader.be16At(7);
        if (!length || !crc) return;
        in.collecting = true;
        in.isHeader = true;
        in.length = *length;
        in.crc = *crc;
        const auto rest = reader.tailFrom(kFirstPrefix);
        in.buffer.assign(rest.begin(), rest.end());
    } else {
        if (!in.collecting || !in.isHeader) return;
        const auto rest = reader.tailFrom(kNextPrefix);
        in.buffer.insert(in.buffer.end(), rest.begin(), rest.end());
    }
    // Bytes beyond the declared length are cut off when the header completes.
    if (in.buffer.size() >= in.length) completeHeader(actions);
}

void WearableFileTransfer::completeHeader(Actions& actions) {
    auto& in = *incoming_;
    ++headers_;
    in.collecting = false;
    in.buffer.resize(in.length);
    // A new header always starts over, whatever was being received.
    in.file.reset();
    in.received = 0;
    in.nextBlock = 0;
    in.runningCrc = 0xFFFF;

    // The reset above happens before the cue, so even a silent, dropped or refused header abandons
    // the earlier file.
    const auto cue = takeCue(std::nullopt);
    // Header answers always carry block 0; `refuse` also sends the success answer at the end.
    const auto refuse = [&](std::uint8_t code) { answer(answerPacket(kHeaderAnswer, 0, code), actions); };
    if (cue == WearableTransferCue::staySilent) return;
    if (cue == WearableTransferCue::dropLink) {
        actions.dropLink = true;
        return;
    }
    if (cue == WearableTransferCue::reject) return refuse(kError);
    if (cue == WearableTransferCue::cancel) return refuse(kCancel);
    std::uint16_t crc = checksum(in.buffer, config_.checksum);
    // XOR with a non-zero constant always changes the checksum, so this cue always fails the
    // check.
    if (cue == WearableTransferCue::corruptBlock) crc ^= kCorruption;
    if (crc != in.crc) return refuse(kError);

    // Layout: type, name length and name, description length and description, 4-byte file length,
    // 2-byte file checksum, as sendFile writes it.
    ByteReader reader(in.buffer);
    const auto type = reader.readU8();
    const auto nameLength = reader.readU8();
    const auto name = nameLength ? reader.readUtf8(*nameLength) : std::nullopt;
    const auto descLength = reader.readU8();
    const auto desc = descLength ? reader.readUtf8(*descLength) : std::nullopt;
    const auto length = reader.readU32();
    const auto fileCrc = reader.readU16();
    if (!type || !name || !desc || !length || !fileCrc) return refuse(kError);
    // A zero-length file or one over maximumFileLength is refused, so an accepted file expects at
    // least one block.
    if (*length == 0 || *length > config_.maximumFileLength) return refuse(kError);
    in.file = WearableReceivedFile{*type, *name, *desc, *length, *fileCrc, {}};
    refuse(kSuccess);
}

void WearableFileTransfer::onDataPacket(ByteView packet, Actions& actions) {
    auto& in = *incoming_;
    // Data is ignored unless a header was accepted. A continuation counts only if it belongs to
    // the block being collected.
    if (!in.file) return;
    ByteReader reader(packet);
    const auto blockNo = reader.be16At(1);
    const auto index = reader.be16At(3);
    if (!blockNo || !index) return;
    if (*index == 0) {
        const auto length = reader.be16At(5);
        const auto crc = reader.be16At(7);
        if (!length || !crc) return;
        in.collecting = true;
        in.isHeader = false;
        in.blockNo = *blockNo;
        in.length = *length;
        in.crc = *crc;
        const auto rest = reader.tailFrom(kFirstPrefix);
        in.buffer.assign(rest.begin(), rest.end());
    } else {
        if (!in.collecting || in.isHeader || *blockNo != in.blockNo) return;
        const auto rest = reader.tailFrom(kNextPrefix);
        in.buffer.insert(in.buffer.end(), rest.begin(), rest.end());
    }
    if (in.buffer.size() >= in.length) completeBlock(actions);
}

void WearableFileTransfer::completeBlock(Actions& actions) {
    auto& in = *incoming_;
    ++blocks_;
    in.collecting = false;
    in.buffer.resize(in.length);
    const auto blockNo = in.blockNo;
    const auto refuse = [&](std::uint8_t code) { answer(answerPacket(kDataAnswer, blockNo, code), actions); };

    const auto cue = takeCue(blockNo);
    if (cue == WearableTransferCue::staySilent) return;
    if (cue == WearableTransferCue::dropLink) {
        actions.dropLink = true;
        // Dropping the link also abandons the file, so later blocks are ignored until a new
        // header.
        in.file.reset();
        return;
    }
    if (cue == WearableTransferCue::reject) return refuse(kError);
    if (cue == WearableTransferCue::cancel) return refuse(kCancel);
    // Flipping the first byte before the checks makes the block checksum fail.
    if (cue == WearableTransferCue::corruptBlock) in.buffer[0] ^= 0xFF;
    // A damaged or out-of-order block is refused; the phone's send ends there.
    if (checksum(in.buffer, config_.checksum) != in.crc || blockNo != in.nextBlock ||
        in.received + in.buffer.size() > in.file->length) {
        // A refused block leaves the file open and nextBlock unchanged, so a block with the
        // expected number would still be accepted.
        return refuse(kError);
    }
    // This flip comes after the checks, so the block is accepted and answered. The running
    // checksum and the kept data then differ, and the file ends with a receive failure.
    if (cue == WearableTransferCue::corruptFile) in.buffer[0] ^= 0xFF;

    in.runningCrc = checksum(in.buffer, config_.checksum, in.runningCrc);
    in.received += static_cast<std::uint32_t>(in.buffer.size());
    if (config_.keepRecords) in.file->data.insert(in.file->data.end(), in.buffer.begin(), in.buffer.end());
    ++in.nextBlock;
    // Every block but the last is answered with success under its own number; the last gets only
    // the file answer under block 0xFFFF. Example: 250 bytes in blocks of 100 gives B1 00 00 00,
    // B1 00 01 00, then B1 FF FF 03.
    if (in.received < in.file->length) return refuse(kSuccess);

    if (in.runningCrc == in.file->crc) {
        answer(answerPacket(kDataAnswer, 0xFFFF, kReceiveSuccess), actions);
        // Only files whose checksum matches are kept; their data is empty unless keepRecords is
        // set.
        received_.push_back(std::move(*in.file));
    } else {
        answer(answerPacket(kDataAnswer, 0xFFFF, kReceiveFailed), actions);
    }
    in.file.reset();
}

// ---- sending to the phone ----------------------------------------------------------------------

void WearableFileTransfer::sendFile(WearableOutgoingFile file) {
    Actions actions;
    {
        std::lock_guard lock(mutex_);
        // The phone verifies received headers and files with CCITT-FALSE whatever it sends with.
        std::uint16_t fileCrc = crc16CcittFalse(file.data);
        if (file.corruptFileCrc) fileCrc ^= kCorruption;
        // Name and description lengths are single bytes. The file length goes in as two 16-bit
        // halves, high half first, making four bytes.
        Bytes payload{file.fileType, static_cast<std::uint8_t>(file.name.size())};
        payload.insert(payload.end(), file.name.begin(), file.name.end());
        payload.push_back(static_cast<std::uint8_t>(file.description.size()));
        payload.insert(payload.end(), file.description.begin(), file.description.end());
        const auto length = static_cast<std::uint32_t>(file.data.size());
        putU16(payload, static_cast<std::uint16_t>(length >> 16));
        putU16(payload, static_cast<std::uint16_t>(length & 0xFFFF));
        putU16(payload, fileCrc);
        std::uint16_t headerCrc = crc16CcittFalse(payload);
        if (file.corruptHeaderCrc) headerCrc ^= kCorruption;
        // The header is block 0; a new send replaces any send in progress.
        actions.packets = packetize(kHeader, 0, payload, headerCrc, file.mtu);
        const std::size_t blockSize = std::max<std::size_t>(file.blockSize, 1);
        // Block count rounded up, with block size 0 treated as 1: 250 bytes in blocks of 100 give
        // 3. Empty data gives 0, so the phone's header answer ends the send.
        const std::size_t blockCount = (file.data.size() + blockSize - 1) / blockSize;
        outgoing_ = std::make_unique<Outgoing>(Outgoing{std::move(file), blockCount});
    }
    run(std::move(actions));
}

void WearableFileTransfer::queueBlock(std::size_t index, Actions& actions) {
    const auto& file = outgoing_->file;
    const std::size_t blockSize = std::max<std::size_t>(file.blockSize, 1);
    const std::size_t offset = index * blockSize;
    const ByteView block =
        ByteView(file.data).subspan(offset, std::min(blockSize, file.data.size() - offset));
    const auto blockNo = static_cast<std::uint16_t>(index);
    // Each block carries its own CCITT-FALSE checksum, the same algorithm as the header.
    for (auto& packet : packetize(kData, blockNo, block, crc16CcittFalse(block), file.mtu))
        actions.packets.push_back(std::move(packet));
    // The chosen block's packets are still queued and sent before the link drops. The send is
    // forgotten, so later answers queue nothing.
    if (file.dropLinkAfterBlock == blockNo) {
        actions.dropLink = true;
        outgoing_.reset();
    }
}

void WearableFileTransfer::onPhoneAnswer(ByteView packet, Actions& actions) {
    // An answer is exactly four bytes: a longer 0xB0 item is a watch-face header over commands.
    if (packet.size() != 4) return;
    // Recorded even when no send is in progress.
    if (config_.keepRecords) phoneAnswers_.emplace_back(packet.begin(), packet.end());
    if (!outgoing_) return;
    ByteReader reader(packet);
    const auto blockNo = *reader.be16At(1);
    const auto code = packet[3];
    // Any code but success ends the send.
    if (code != kSuccess) {
        outgoing_.reset();
        return;
    }
    // A header answer starts block 0, and a block answer for block n queues n+1, trusting the
    // number in the answer. After the last block the send is cleared.
    const std::size_t next = packet[0] == kHeaderAnswer ? 0 : static_cast<std::size_t>(blockNo) + 1;
    if (next < outgoing_->blockCount) {
        queueBlock(next, actions);
    } else {
        outgoing_.reset();
    }
}

bool WearableFileTransfer::isSendingFile() const {
    std::lock_guard lock(mutex_);
    return outgoing_ != nullptr;
}

std::vector<WearableReceivedFile> WearableFileTransfer::receivedFiles() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Bytes> WearableFileTransfer::answersSent() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::vector<Bytes> WearableFileTransfer::phoneAnswers() const {
    std::lock_guard lock(mutex_);
    return phoneAnswers_;
}

std::size_t WearableFileTransfer::headersReceived() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

std::size_t WearableFileTransfer::packetsReceived() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::size_t WearableFileTransfer::packetsSinceHeader() const {
    std::lock_guard lock(mutex_);
    return packetsSinceHeader_;
}

std::size_t WearableFileTransfer::blocksReceived() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

}  // namespace qzble::sim
