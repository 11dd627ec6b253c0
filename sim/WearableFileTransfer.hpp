#pragma once

// The virtual wearable's side of the file-transfer block protocol: it receives files from the
// phone (header, blocks with CRC-16, one answer per header and per block) and sends files to it,
// with cues that make it misbehave the way real watches do.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/FileTransferChecksumAlgorithm.hpp"

namespace qzble::sim {

class VirtualWearable;

struct WearableFileTransferConfig {
    /// The checksum the phone's headers and blocks carry (the watch checks them with it).
    FileTransferChecksumAlgorithm checksum = FileTransferChecksumAlgorithm::xmodem;
    /// Larger announced files are refused with the header's error answer.
    std::uint32_t maximumFileLength = 16 * 1024 * 1024;
    /// Keeps the bytes of every received file and every answer in both directions; without it
    /// only counts, names and CRCs are kept, so a long run holds nothing per block.
    bool keepRecords = true;
};

/// A one-shot misbehaviour for one header or block the watch receives from the phone.
enum class WearableTransferCue {
    reject,        ///< answers the protocol's error code
    cancel,        ///< answers the protocol's cancel code
    staySilent,    ///< answers nothing
    dropLink,      ///< ends the link instead of answering
    corruptBlock,  ///< the block arrives damaged: its CRC check fails and it is rejected
    corruptFile,   ///< the block passes but the file is damaged: the whole-file check fails
};

/// A file the watch received whole (its CRC matched).
struct WearableReceivedFile {
    std::uint8_t fileType = 0;
    std::string name;
    std::string description;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    Bytes data;  ///< empty unless `keepRecords`
    friend bool operator==(const WearableReceivedFile&, const WearableReceivedFile&) = default;
};

/// A file the watch sends to the phone.
struct WearableOutgoingFile {
    std::uint8_t fileType = 0;
    std::string name;
    std::string description;
    Bytes data;
    std::size_t blockSize = 4096;
    std::size_t mtu = 128;
    /// Sends a header whose CRC does not match its payload.
    bool corruptHeaderCrc = false;
    /// Announces a file CRC that does not match the data.
    bool corruptFileCrc = false;
    /// Ends the link right after the packets of this block.
    std::optional<std::uint16_t> dropLinkAfterBlock;
};

/// The block protocol on a watch. Packets from the phone go to `handlePacket` (the wearable's
/// raw-item hook does that once installed); what the watch sends goes out one notification per
/// packet. Safe to use from any thread; sends happen outside its lock.
class WearableFileTransfer : public std::enable_shared_from_this<WearableFileTransfer> {
  public:
    using Send = std::function<void(const Bytes& packet)>;
    using DropLink = std::function<void()>;

    /// Hooks the protocol's packets (0xA0, 0xA1, 0xB0, 0xB1) of `wearable` as the handler of
    /// their first bytes: it gets every such packet that no other player claims as its own (the
    /// payment player claims its pushes' answers and the phone's CRC-16/MODBUS files), so it
    /// answers whatever of the protocol nobody else recognised; a file it sends takes the phone's
    /// answers over from a payment push the phone left unanswered. Installing it again replaces it.
    /// With `config.checksum` MODBUS it throws std::logic_error beside a payment player: the
    /// phone's files to either could not be told apart.
    static std::shared_ptr<WearableFileTransfer> install(const std::shared_ptr<VirtualWearable>& wearable,
                                                         WearableFileTransferConfig config = {});
    /// What a block-protocol player checking with CRC-16/MODBUS reserves on its wearable.
    static constexpr const char* modbusPhoneFiles =
        "the phone's block-protocol files checked with CRC-16/MODBUS";
    /// The turns of the players whose files to the phone the phone answers with 0xB0/0xB1.
    static constexpr const char* filesToPhone = "the watch's block-protocol files to the phone";
    /// A watch without a radio: packets in by `handlePacket`, out through `send`.
    static std::shared_ptr<WearableFileTransfer> make(Send send, DropLink dropLink,
                                                      WearableFileTransferConfig config = {});

    /// One packet written by the phone.
    void handlePacket(ByteView packet);

    /// Misbehaves once at the next header (`cueHeader`) or at the next arrival of block
    /// `blockNo` (`cueBlock`).
    void cueHeader(WearableTransferCue cue);
    void cueBlock(std::uint16_t blockNo, WearableTransferCue cue);

    /// Starts sending `file`; every further packet goes out when the phone's answer arrives.
    void sendFile(WearableOutgoingFile file);
    bool isSendingFile() const;

    std::vector<WearableReceivedFile> receivedFiles() const;
    /// Every answer the watch sent (B0/B1 packets), in order.
    std::vector<Bytes> answersSent() const;
    /// Every answer (four bytes) the phone sent to the watch's own file, in order.
    std::vector<Bytes> phoneAnswers() const;
    /// Headers and blocks the watch has taken in (complete ones, whatever their answer).
    std::size_t headersReceived() const;
    /// Every packet the phone wrote to the protocol, answers included.
    std::size_t packetsReceived() const;
    /// Header and data packets since the latest header began.
    std::size_t packetsSinceHeader() const;
    std::size_t blocksReceived() const;

  private:
    struct Token {};

  public:
    WearableFileTransfer(Token, Send send, DropLink dropLink, WearableFileTransferConfig config);

  private:
    struct Incoming;
    struct Outgoing;
    /// What to do once the lock is released.
    struct Actions {
        std::vector<Bytes> packets;
        bool dropLink = false;
    };

    void onHeaderPacket(ByteView packet, Actions& actions);
    void onDataPacket(ByteView packet, Actions& actions);
    void onPhoneAnswer(ByteView packet, Actions& actions);
    void completeHeader(Actions& actions);
    void completeBlock(Actions& actions);
    void answer(Bytes packet, Actions& actions);
    std::optional<WearableTransferCue> takeCue(std::optional<std::uint16_t> blockNo);
    void queueBlock(std::size_t index, Actions& actions);
    void run(Actions actions);

    const Send send_;
    const DropLink dropLink_;
    const WearableFileTransferConfig config_;

    mutable std::mutex mutex_;
    std::unique_ptr<Incoming> incoming_;
    std::unique_ptr<Outgoing> outgoing_;
    std::optional<WearableTransferCue> headerCue_;
    std::map<std::uint16_t, WearableTransferCue> blockCues_;
    std::vector<WearableReceivedFile> received_;
    std::vector<Bytes> answers_;
    std::vector<Bytes> phoneAnswers_;
    std::size_t packets_ = 0;
    std::size_t packetsSinceHeader_ = 0;
    std::size_t headers_ = 0;
    std::size_t blocks_ = 0;

  public:
    ~WearableFileTransfer();
};

}  // namespace qzble::sim
