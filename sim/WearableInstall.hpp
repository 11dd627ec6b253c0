#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// The install side of a virtual wearable: the device-paced watch-face and image transfers and
/// the watch-face transfer over commands, as a watch runs them.
///
/// - Raw dial (between AB .. 87 80 01 and AB .. 87 80 00): after each 12-byte 0xB0 block header it
///   requests the next block (B0 00 hi lo) and takes the block's raw bytes that follow.
/// - Normal image: it answers each 12-byte 0xAD chunk header with the request for the next chunk
///   (AD 00 and the index in the device's decimal-digit form) and takes the 0xAE packets that
///   follow; 0xAD frames of length 0 are the custom-dial control frames, answered AD 00 00 00 AD.
/// - Dial over commands (0xB0 headers outside a raw-dial transfer): it answers every 0xB0 header
///   and every 0xAF data command (byte 0 and byte 4 carry the marker) and joins each block.
/// - The e-book state command (EA .. 19) is answered with EA 00 03 00 19 01.
///
/// Every block is checked against the CRC-16/MODBUS of its header. Safe to use from any thread.
class WearableInstall : public std::enable_shared_from_this<WearableInstall> {
  public:
    /// What the device asks for after the block or chunk `announced` (`last`: its header carried
    /// the last flag); nothing: it stops asking. By default the next one, which after the last is
    /// the block count and ends the transfer.
    using RequestScript = std::function<std::optional<std::int64_t>(std::int64_t announced, bool last)>;

    static std::shared_ptr<WearableInstall> install(const std::shared_ptr<VirtualWearable>& wearable);

    void setRequestScript(RequestScript script);
    /// Leaves the dial-over-commands header of block `index` unanswered.
    void neverAnswerDialSerial(std::int64_t index);
    /// Drops the link once all bytes of block or chunk `index` have arrived.
    void loseLinkAfterBlock(std::int64_t index);

    /// The blocks received, joined in index order (a block received twice counts once).
    Bytes rawDialFile() const;
    Bytes imageFile() const;
    Bytes dialCommandFile() const;
    /// Blocks whose bytes did not match their header's CRC.
    std::size_t crcErrors() const;
    /// Sequence numbers of every image packet, in arrival order.
    std::vector<std::int64_t> imagePacketSequences() const;
    /// Status bytes of the custom-dial control frames (0 start, 1 success, 2 failure), in order.
    std::vector<std::uint8_t> controlFrames() const;

    /// The decimal-digit form of a normal-image index: the two bytes whose decimal digits, read
    /// side by side, give `index` (10 is 01 00, 1234 is 0C 22).
    static std::optional<std::pair<std::uint8_t, std::uint8_t>> encodeImageIndex(std::int64_t index);

  private:
    struct Token {};

  public:
    WearableInstall(Token, std::weak_ptr<VirtualWearable> wearable);

  private:
    struct Pending {
        std::int64_t index = 0;
        std::size_t length = 0;
        std::uint16_t crc = 0;
        Bytes data;
    };
    enum class Data { none, raw, image };

    bool onWrite(const Bytes& write);
    bool handle(const Bytes& write);
    void finishBlock(std::map<std::int64_t, Bytes>& into, Pending& pending);
    std::optional<std::int64_t> nextRequest(std::int64_t announced, bool last) const;
    void notify(const Bytes& data);

    const std::weak_ptr<VirtualWearable> wearable_;
    mutable std::mutex mutex_;
    RequestScript script_;
    bool rawMode_ = false;
    Data expecting_ = Data::none;
    bool firstImageWrite_ = true;
    Bytes imageBuffer_;
    Pending current_;
    std::optional<Pending> dialCommand_;
    std::optional<std::int64_t> silentSerial_;
    std::optional<std::int64_t> linkLossAfter_;
    bool loseLink_ = false;  // set by finishBlock, acted on outside the lock
    std::map<std::int64_t, Bytes> raw_;
    std::map<std::int64_t, Bytes> image_;
    std::map<std::int64_t, Bytes> dialCommands_;
    std::size_t crcErrors_ = 0;
    std::vector<std::int64_t> sequences_;
    std::vector<std::uint8_t> controls_;
};

}  // namespace qzble::sim
