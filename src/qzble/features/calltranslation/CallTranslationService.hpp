#pragma once

#include <functional>
#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/features/calltranslation/CallTranslationGATTProfile.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class CallTranslationStreamSplitter;

/// Call translation. Its operations are not built yet; the session holds it so that hosts reach
/// it in one place.
class CallTranslationService {
  public:
    using EventsProvider = std::function<async::AsyncStream<QZBLEEvent>()>;
    using RawDataStreamProvider = std::function<async::AsyncStream<Bytes>()>;
    /// Opens the audio channel of the profile; throws when the link cannot.
    using PrepareAudioChannel = std::function<void(const CallTranslationGATTProfile&)>;

    CallTranslationService(std::shared_ptr<BLECommandExecutor> executor, QZBLESessionID sessionID,
                           EventsProvider eventsProvider, RawDataStreamProvider rawDataStreamProvider,
                           PrepareAudioChannel prepareAudioChannel,
                           std::shared_ptr<CallTranslationStreamSplitter> streamSplitter)
        : executor_(std::move(executor)),
          sessionID_(std::move(sessionID)),
          eventsProvider_(std::move(eventsProvider)),
          rawDataStreamProvider_(std::move(rawDataStreamProvider)),
          prepareAudioChannel_(std::move(prepareAudioChannel)),
          streamSplitter_(std::move(streamSplitter)) {}
    CallTranslationService(const CallTranslationService&) = delete;
    CallTranslationService& operator=(const CallTranslationService&) = delete;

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
};

}  // namespace qzble
