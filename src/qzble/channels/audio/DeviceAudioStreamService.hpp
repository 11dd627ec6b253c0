#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/audio/DeviceAudioStreamPackets.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class FileTransChannelService;
class BLECommandExecutor;
class DeviceAudioStreamOwnershipRouter;

enum class DeviceAudioStreamWakeUpResult : std::uint8_t {
    success = 0,
    failed = 1,
    previousNotCompleted = 2,
    busy = 3
};

constexpr std::uint8_t rawValue(DeviceAudioStreamWakeUpResult result) {
    return static_cast<std::uint8_t>(result);
}
constexpr std::optional<DeviceAudioStreamWakeUpResult> fromRawDeviceAudioStreamWakeUpResult(
    std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<DeviceAudioStreamWakeUpResult>(raw);
}

/// The device's audio streams (assistant voice, photos, quick-reply voice, recordings) and the
/// device side of a voice-assistant conversation.
///
/// An observation reads every frame the session's raw-data hub publishes from its call on, runs
/// its own receiver on a task of its own, and answers the device on the file-trans channel. It
/// switches that channel on as its public owner when it starts and off when it ends. The switch
/// is not counted per observation: when two observations overlap, the first to end switches the
/// channel off under the other (unless a lease, such as a running call recording, still holds
/// it). That is how devices and hosts have always seen it, so it stays.
///
/// The conversation commands are extended frames of command 0x3C sent through the session's
/// executor; each blocks and throws the executor's error. The service keeps no mutable state;
/// any thread may call in.
class DeviceAudioStreamService : public std::enable_shared_from_this<DeviceAudioStreamService> {
  public:
    using RawDataStream = std::function<async::AsyncStream<Bytes>()>;
    using EventStream = async::AsyncThrowingStream<DeviceAudioStreamEvent>;

    /// Build with `std::make_shared`: observations answer through the service weakly.
    DeviceAudioStreamService(RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
                             std::shared_ptr<BLECommandExecutor> executor,
                             std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter);
    DeviceAudioStreamService(const DeviceAudioStreamService&) = delete;
    DeviceAudioStreamService& operator=(const DeviceAudioStreamService&) = delete;

    /// Whether a frame of the connection is a stream packet (header 0xA2, data 0xA4): an
    /// observation's inbound stream needs no other.
    static bool concerns(const Bytes& frame) {
        return !frame.empty() && (frame[0] == 0xA2 || frame[0] == 0xA4);
    }

    /// Every stream type. The stream ends normally when the session's frames end or the consumer
    /// stops, and with the error of the channel, a first command or a control answer.
    EventStream observeStreams(bool autoRecordStatus);
    EventStream observeStreams(std::set<std::int64_t> acceptedTypes, bool autoRecordStatus);
    /// Assistant voice only, after sending the wake-up result when one is given.
    EventStream observeAppLlmOpusAudio(bool autoRecordStatus,
                                       std::optional<DeviceAudioStreamWakeUpResult> wakeUpResult);

    /// Writes the 6-byte control packet on the file-trans channel (split number 0).
    void sendStreamCtrl(std::int64_t streamId, std::int64_t ctrl);
    void sendStreamCtrl(std::int64_t streamId, DeviceAudioStreamCtrl ctrl);

    void sendWakeUpResult(std::int64_t state);
    void sendWakeUpResult(DeviceAudioStreamWakeUpResult result);
    void sendRecordStatus(bool isOpen);
    void sendVad();
    void sendTtsStatus(bool playing);
    /// Refuses (QZBLEError) a text too long for the frame's 16-bit length.
    void sendLlmText(const std::string& text, bool isUser);
    void sendLlmTextEnd(bool isUser);
    void sendLlmError(std::int64_t errorCode);
    void sendDeviceControl(std::int64_t type, bool canContinue);

    const std::shared_ptr<FileTransChannelService>& fileTrans() const { return fileTrans_; }
    const std::shared_ptr<DeviceAudioStreamOwnershipRouter>& ownershipRouter() const {
        return ownershipRouter_;
    }

  private:
    struct Options {
        std::optional<std::set<std::int64_t>> acceptedTypes;
        bool autoRecordStatus = false;
        std::optional<DeviceAudioStreamWakeUpResult> wakeUpResult;
    };
    EventStream observe(Options options);
    void sendAssistant(Bytes frame, bool packetize);

    RawDataStream rawDataStream_;
    std::shared_ptr<FileTransChannelService> fileTrans_;
    std::shared_ptr<BLECommandExecutor> executor_;
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter_;
};

}  // namespace qzble
