/*
 * Opens observations of the device's audio streams over the file-trans channel, and sends the
 * assistant command's frames. An observation switches the channel on and may send a wake-up result
 * and record status on. It then feeds each raw frame to a DeviceAudioStreamReceiver and yields its
 * events. Clean-up (record status off, channel off, lease release) runs once, on its own task,
 * when the body ends or the stream terminates. The service is held weakly throughout, so an
 * observation does not keep it alive.
 */
#include "qzble/channels/audio/DeviceAudioStreamService.hpp"

#include <atomic>

#include "qzble/async/Task.hpp"
#include "qzble/channels/audio/DeviceAudioStreamOwnershipRouter.hpp"
#include "qzble/channels/audio/DeviceAudioStreamReceiver.hpp"
#include "qzble/channels/filetrans/FileTransChannelService.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

namespace {

constexpr std::uint8_t kAssistantCommand = 0x3C;
constexpr double kCommandTimeoutSeconds = 5.0;
// An extended frame is 3 bytes plus a 16-bit count of the rest, so it holds at most 0xFFFF + 3
// bytes.
constexpr std::size_t kLargestFrame = 0xFFFF + 3;

/// An extended frame of the assistant command: 0xEA, the count of the bytes after byte 2, 0x00,
/// 0x3C, the key, the payload.
Bytes assistantFrame(std::uint8_t key, ByteView payload) {
    // The count covers 0x00, 0x3C, the key and the payload, so a 1-byte payload gives a count of
    // 4, sent as 00 04.
    const std::size_t count = 3 + payload.size();
    Bytes frame{0xEA,
                static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count),
                0x00,
                kAssistantCommand,
                key};
    // Reserved first, so the insert has no reallocating path: GCC 12 at -O2/-O3 takes that path's
    // move of the empty tail behind the insertion point for a read past the header (-Warray-bounds).
    frame.reserve(frame.size() + payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

/// Runs an observation's clean-up once, whoever gets there first.
class DeviceAudioStreamCleanupGate {
  public:
    // exchange makes only the first caller get true.
    bool claim() { return !didRun_.exchange(true); }

  private:
    std::atomic<bool> didRun_{false};
};

}  // namespace

DeviceAudioStreamService::DeviceAudioStreamService(
    RawDataStream rawDataStream, std::shared_ptr<FileTransChannelService> fileTrans,
    std::shared_ptr<BLECommandExecutor> executor,
    std::shared_ptr<DeviceAudioStreamOwnershipRouter> ownershipRouter)
    : rawDataStream_(std::move(rawDataStream)),
      fileTrans_(std::move(fileTrans)),
      executor_(std::move(executor)),
      ownershipRouter_(std::move(ownershipRouter)) {}

DeviceAudioStreamService::EventStream DeviceAudioStreamService::observeStreams(bool autoRecordStatus) {
    return observe({std::nullopt, autoRecordStatus, std::nullopt});
}

DeviceAudioStreamService::EventStream DeviceAudioStreamService::observeStreams(
    std::set<std::int64_t> acceptedTypes, bool autoRecordStatus) {
    return observe({std::move(acceptedTypes), autoRecordStatus, std::nullopt});
}

DeviceAudioStreamService::EventStream DeviceAudioStreamService::observeAppLlmOpusAudio(
    bool autoRecordStatus, std::optional<DeviceAudioStreamWakeUpResult> wakeUpResult) {
    return observe(
        {std::set<std::int64_t>{DeviceAudioStreamType::appLlmOpusAudio}, autoRecordStatus, wakeUpResult});
}

DeviceAudioStreamService::EventStream DeviceAudioStreamService::observe(Options options) {
    // The lease here has a release handler that does nothing.
    const DeviceAudioStreamGenericOwnership ownership{
        true, std::make_shared<DeviceAudioStreamOwnershipLease>([] {})};
    auto raw = std::make_shared<async::AsyncStream<Bytes>>(rawDataStream_());
    auto gate = std::make_shared<DeviceAudioStreamCleanupGate>();
    std::weak_ptr<DeviceAudioStreamService> weakService = weak_from_this();

    // The clean-up is best effort: the observation is over whatever it meets. It runs on a task
    // of its own, since the body that calls it may have been cancelled, and a cancelled task's
    // channel and command calls give up at once.
    auto cleanupNow = [weakService, gate, ownership, autoRecordStatus = options.autoRecordStatus] {
        if (!gate->claim()) return;
        if (auto service = weakService.lock()) {
            if (autoRecordStatus) {
                try {
                    service->sendRecordStatus(false);
                } catch (...) {
                }
            }
            try {
                service->fileTrans_->disable();
            } catch (...) {
            }
        }
        ownership.lease->release();
    };
    // Blocks the caller until cleanupNow ends; once the gate is claimed, cleanupNow returns at
    // once.
    auto cleanup = [cleanupNow] { async::Task<void>(cleanupNow).wait(); };

    auto [stream, feed] = EventStream::makeStream();
    // The body starts on a worker right away; afterwards only the termination handler keeps its
    // handle.
    async::Task<void> body([weakService, raw, options, feed = feed, cleanup] {
        auto service = weakService.lock();
        // The service is gone, so nothing was switched on. The clean-up still runs to release the
        // lease, and the stream still finishes.
        if (!service) {
            cleanup();
            feed.finish();
            return;
        }
        // Call recording is always suppressed here. Control answers go out only while the service
        // still exists; otherwise they are dropped.
        DeviceAudioStreamReceiver receiver(options.acceptedTypes, true,
                                           [weakService](std::int64_t streamId, std::int64_t code) {
                                               if (auto strong = weakService.lock())
                                                   strong->sendStreamCtrl(streamId, code);
                                           });
        try {
            service->fileTrans_->enable();
            if (options.wakeUpResult) service->sendWakeUpResult(rawValue(*options.wakeUpResult));
            if (options.autoRecordStatus) service->sendRecordStatus(true);
            // The strong reference is dropped before the loop, so a long observation does not keep
            // the service alive.
            service.reset();
            while (auto frame = raw->next()) {
                // A cancelled body stops at the next frame it receives.
                if (async::isCancelled()) break;
                // Empty frames, and frames starting with any other byte, yield nothing.
                if (frame->empty()) continue;
                std::vector<DeviceAudioStreamEvent> events;
                if ((*frame)[0] == 0xA2) {
                    events = receiver.handleHeaderPacket(*frame);
                } else if ((*frame)[0] == 0xA4) {
                    events = receiver.handleDataPacket(*frame);
                }
                for (auto& event : events) feed.yield(std::move(event));
            }
        } catch (...) {
            auto error = std::current_exception();
            cleanup();
            feed.finish(error);
            return;
        }
        cleanup();
        feed.finish();
    });
    // The clean-up waits for the body: a body cancelled before it switched the channel on would
    // otherwise switch it on after the clean-up had switched it off, and leave it on.
    feed.setOnTermination([body, cleanup](async::StreamTermination) {
        body.cancel();
        async::Task<void> detached([body, cleanup] {
            body.wait();
            cleanup();
        });
    });
    return std::move(stream);
}

void DeviceAudioStreamService::sendStreamCtrl(std::int64_t streamId, std::int64_t ctrl) {
    // Control packets go over the file-trans channel with split number 0.
    fileTrans_->write(makeStreamControlPacket(streamId, ctrl), 0);
}

void DeviceAudioStreamService::sendStreamCtrl(std::int64_t streamId, DeviceAudioStreamCtrl ctrl) {
    sendStreamCtrl(streamId, rawValue(ctrl));
}

void DeviceAudioStreamService::sendAssistant(Bytes frame, bool packetize) {
    BLECommand command;
    command.data = std::move(frame);
    command.requiresPacketizing = packetize;
    command.expectsResponse = false;
    command.timeout = kCommandTimeoutSeconds;
    // Assistant frames expect no response and time out after 5 seconds.
    executor_->execute(command);
}

void DeviceAudioStreamService::sendWakeUpResult(std::int64_t state) {
    const Bytes payload{commands::clampedByte(state)};
    sendAssistant(assistantFrame(0x01, payload), false);
}

void DeviceAudioStreamService::sendWakeUpResult(DeviceAudioStreamWakeUpResult result) {
    sendWakeUpResult(static_cast<std::int64_t>(rawValue(result)));
}

void DeviceAudioStreamService::sendRecordStatus(bool isOpen) {
    const Bytes payload{static_cast<std::uint8_t>(isOpen ? 0x01 : 0x00)};
    sendAssistant(assistantFrame(0x02, payload), false);
}

void DeviceAudioStreamService::sendVad() {
    const Bytes payload{0x01};
    sendAssistant(assistantFrame(0x05, payload), false);
}

void DeviceAudioStreamService::sendTtsStatus(bool playing) {
    // The TTS status uses 1 for playing and 2 for stopped, never 0.
    const Bytes payload{static_cast<std::uint8_t>(playing ? 0x01 : 0x02)};
    sendAssistant(assistantFrame(0x08, payload), false);
}

void DeviceAudioStreamService::sendLlmText(const std::string& text, bool isUser) {
    Bytes payload{static_cast<std::uint8_t>(isUser ? 0x01 : 0x00), 0x00};
    payload.insert(payload.end(), text.begin(), text.end());
    // Checks the whole frame: 6 header bytes plus the payload, which is 2 bytes plus the text. So
    // the text may be at most 0xFFFF + 3 - 8 = 65530 bytes.
    if (6 + payload.size() > kLargestFrame) {
        throw QZBLEError::protocolInvalidMessage("assistant text is too long for one frame");
    }
    // Of the assistant frames, only this text frame asks for packetizing.
    sendAssistant(assistantFrame(0x06, payload), true);
}

void DeviceAudioStreamService::sendLlmTextEnd(bool isUser) {
    const Bytes payload{static_cast<std::uint8_t>(isUser ? 0x01 : 0x00), 0x01};
    sendAssistant(assistantFrame(0x06, payload), false);
}

void DeviceAudioStreamService::sendLlmError(std::int64_t errorCode) {
    const Bytes payload{commands::clampedByte(errorCode)};
    sendAssistant(assistantFrame(0x07, payload), false);
}

void DeviceAudioStreamService::sendDeviceControl(std::int64_t type, bool canContinue) {
    // Only the low 16 bits of type are sent, big-endian, so 0x10203 sends 02 03.
    const auto low = static_cast<std::uint16_t>(static_cast<std::uint64_t>(type) & 0xFFFF);
    const Bytes payload{static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low),
                        static_cast<std::uint8_t>(canContinue ? 0x01 : 0x00)};
    sendAssistant(assistantFrame(0x04, payload), false);
}

}  // namespace qzble
