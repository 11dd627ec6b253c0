#pragma once

// The virtual wearable's audio streams: it sends numbered streams (assistant voice, photos,
// recordings, a phone call) as a device does, and hears the phone's stream control answers,
// which travel on the file-trans channel rather than the command channel.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qzble/channels/FileTransChannelHandler.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::sim {

class VirtualWearable;

/// Audio packets as a device sends them.
struct AudioFrames {
    /// A2: stream ID, type, package size, declared file size.
    static Bytes streamHeader(std::uint32_t streamId, std::uint16_t type, std::uint16_t packageSize,
                              std::uint32_t fileSize);
    /// A4: stream ID, index of its first piece, status (0 more, 1 last, else aborted), payload.
    static Bytes streamData(std::uint32_t streamId, std::uint16_t index, std::uint8_t status,
                            ByteView payload);
};

/// One stream to send: its audio is cut into pieces of `packageSize` bytes, `piecesPerPacket` to
/// a data packet, numbered from `firstIndex` (wrapping at 65536). `skipPacket` leaves one packet
/// out (a gap in the numbering); the last packet carries `endStatus`, or no packet ends the
/// stream when it is absent.
struct AudioStreamPlan {
    std::uint32_t streamId = 1;
    std::uint16_t type = 0x10;
    std::uint16_t packageSize = 80;
    Bytes audio;
    std::size_t piecesPerPacket = 1;
    std::uint16_t firstIndex = 0;
    std::optional<std::size_t> skipPacket;
    std::optional<std::uint8_t> endStatus = 1;
};

/// The device end of the audio streams. Also the host's file-trans channel as the device sees
/// it: every answer written on it is recorded. Any thread may call in.
class WearableAudio final : public FileTransChannelHandler {
  public:
    using Sink = std::function<void(const Bytes& packet)>;

    /// Sends through `wearable` as notifications, one packet each.
    static std::shared_ptr<WearableAudio> install(const std::shared_ptr<VirtualWearable>& wearable);
    /// Sends through `sink` (a test's feed of inbound frames).
    explicit WearableAudio(Sink sink) : sink_(std::move(sink)) {}

    /// The header, then the data packets of `plan`, in order.
    void sendStream(const AudioStreamPlan& plan);
    void send(const Bytes& packet) { sink_(packet); }

    void enable() override;
    void disable() override;
    void write(const Bytes& data, std::int64_t splitNumber) override;

    std::vector<Bytes> answers() const;
    bool channelEnabled() const;
    /// Waits (real time, bounded) until `count` answers arrived.
    bool waitForAnswers(std::size_t count) const;

  private:
    Sink sink_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> answers_;
    bool enabled_ = false;
};

}  // namespace qzble::sim
