#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/CallTranslationGATTProfile.hpp"
#include "qzble/model/CallTranslationDeviceEvent.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class CallTranslationStreamSplitter;
class QZBLELogger;

/// Call translation for one session: the four control writes, the device's call-translation
/// events, and the audio of the extra GATT service cut into near and far Opus payloads.
///
/// Keeps no mutable state; every stream owns one task that ends with the stream. The writes wait
/// for no answer (the device's answers arrive as events) and are not retried. Neither the audio
/// stream nor its end sends a command: the audio channel opens and closes only by
/// `openAudioChannel` and `closeAudioChannel`.
class CallTranslationService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;
    using RawDataStreamProvider = std::function<async::AsyncStream<Bytes>()>;
    /// Makes the link ready to receive the audio channel of the profile; throws when it cannot.
    using PrepareAudioChannel = std::function<void(const CallTranslationGATTProfile&)>;

    CallTranslationService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           EventsProvider eventsProvider, RawDataStreamProvider rawDataStreamProvider,
                           PrepareAudioChannel prepareAudioChannel,
                           std::shared_ptr<CallTranslationStreamSplitter> streamSplitter,
                           std::shared_ptr<QZBLELogger> logger = nullptr);
    CallTranslationService(const CallTranslationService&) = delete;
    CallTranslationService& operator=(const CallTranslationService&) = delete;

    /// A new stream of this session's call-translation events; ends with the session's events.
    /// Like the audio frames, it keeps the newest 1024 undelivered values; what it drops is
    /// counted in one warning line per thousand to `logger`.
    async::AsyncStream<CallTranslationDeviceEvent> events() const;

    void openTranslation() const;
    void closeTranslation() const;
    void openAudioChannel() const;
    void closeAudioChannel() const;

    std::optional<CallTranslationAudioFrame> splitAudioStreamPacket(ByteView packet) const;
    /// Returns at once. Prepares the channel first (its failure ends the stream with that error,
    /// `unsupported` when the link has no such channel), then yields a frame for every packet that
    /// holds one, from packets published after the preparation; ends normally with the raw data.
    async::AsyncThrowingStream<CallTranslationAudioFrame> audioFrames(
        const CallTranslationGATTProfile& profile) const;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const PrepareAudioChannel& prepareAudioChannel() const { return prepareAudioChannel_; }
    const EventsProvider& eventsProvider() const { return eventsProvider_; }
    const RawDataStreamProvider& rawDataStreamProvider() const { return rawDataStreamProvider_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    EventsProvider eventsProvider_;
    RawDataStreamProvider rawDataStreamProvider_;
    PrepareAudioChannel prepareAudioChannel_;
    std::shared_ptr<CallTranslationStreamSplitter> streamSplitter_;
    std::shared_ptr<QZBLELogger> logger_;
};

}  // namespace qzble
