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
class QZBLEEventStream;
class QZBLELogger;
class QZRawDataHub;

/// Call translation for one session: the four control writes, the device's call-translation
/// events, and the audio of the extra GATT service cut into near and far Opus payloads.
///
/// Keeps no mutable state. Its streams are fed on the publisher's side (the session's event
/// stream, its internal raw-data hub), so none holds a waiting thread; only an audio stream's
/// preparation runs as a task, which ends with it. The writes wait for no answer (the device's
/// answers arrive as events) and are not retried. Neither the audio stream nor its end sends a
/// command: the audio channel opens and closes only by `openAudioChannel` and `closeAudioChannel`.
class CallTranslationService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;
    using RawDataStreamProvider = std::function<async::AsyncStream<Bytes>()>;
    /// Makes the link ready to receive the audio channel of the profile; throws when it cannot.
    using PrepareAudioChannel = std::function<void(const CallTranslationGATTProfile&)>;

    /// `sessionEvents` is the session's event stream, `rawDataHub` its internal raw-data hub.
    CallTranslationService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           std::shared_ptr<QZBLEEventStream> sessionEvents,
                           std::shared_ptr<QZRawDataHub> rawDataHub, PrepareAudioChannel prepareAudioChannel,
                           std::shared_ptr<CallTranslationStreamSplitter> streamSplitter,
                           std::shared_ptr<QZBLELogger> logger = nullptr);
    CallTranslationService(const CallTranslationService&) = delete;
    CallTranslationService& operator=(const CallTranslationService&) = delete;

    /// A new stream of this session's call-translation events, picked on the session's event
    /// stream as they are emitted; ends with the session's events. Like the audio frames, it
    /// keeps the newest 1024 undelivered values; what it drops is counted in one warning line per
    /// thousand to `logger`.
    async::AsyncStream<CallTranslationDeviceEvent> events() const;

    void openTranslation() const;
    void closeTranslation() const;
    void openAudioChannel() const;
    void closeAudioChannel() const;

    std::optional<CallTranslationAudioFrame> splitAudioStreamPacket(ByteView packet) const;
    /// Returns at once. Prepares the channel first, in a task (its failure ends the stream with
    /// that error, `unsupported` when the link has no such channel); then the hub yields a frame
    /// for every packet published after the preparation that holds one, split on the publisher's
    /// side, and the task is over. Ends normally with the raw data.
    async::AsyncThrowingStream<CallTranslationAudioFrame> audioFrames(
        const CallTranslationGATTProfile& profile) const;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const PrepareAudioChannel& prepareAudioChannel() const { return prepareAudioChannel_; }
    /// New unbounded subscriptions to every event of the session, or every frame of its hub.
    const EventsProvider& eventsProvider() const { return eventsProvider_; }
    const RawDataStreamProvider& rawDataStreamProvider() const { return rawDataStreamProvider_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    QZBLESessionID sessionID_;
    std::shared_ptr<QZBLEEventStream> sessionEvents_;
    std::shared_ptr<QZRawDataHub> rawDataHub_;
    EventsProvider eventsProvider_;
    RawDataStreamProvider rawDataStreamProvider_;
    PrepareAudioChannel prepareAudioChannel_;
    std::shared_ptr<CallTranslationStreamSplitter> streamSplitter_;
    std::shared_ptr<QZBLELogger> logger_;
};

}  // namespace qzble
