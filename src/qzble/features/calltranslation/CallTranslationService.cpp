#include "qzble/features/calltranslation/CallTranslationService.hpp"

#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/features/calltranslation/CallTranslationCommandBuilder.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/features/detail/SessionFeatureEvents.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/model/detail/DropWarning.hpp"

namespace qzble {

CallTranslationService::CallTranslationService(std::shared_ptr<BLECommandExecutor> executor,
                                               QZBLESessionID sessionID, EventsProvider eventsProvider,
                                               RawDataStreamProvider rawDataStreamProvider,
                                               PrepareAudioChannel prepareAudioChannel,
                                               std::shared_ptr<CallTranslationStreamSplitter> streamSplitter,
                                               std::shared_ptr<QZBLELogger> logger)
    : executor_(std::move(executor)),
      sessionID_(std::move(sessionID)),
      eventsProvider_(std::move(eventsProvider)),
      rawDataStreamProvider_(std::move(rawDataStreamProvider)),
      prepareAudioChannel_(std::move(prepareAudioChannel)),
      streamSplitter_(streamSplitter ? std::move(streamSplitter)
                                     : std::make_shared<CallTranslationStreamSplitter>()),
      logger_(std::move(logger)) {}

async::AsyncStream<CallTranslationDeviceEvent> CallTranslationService::events() const {
    return features::sessionFeatureEvents<CallTranslationDeviceEvent>(
        eventsProvider_, sessionID_,
        [](const QZBLEDeviceEvent& event) -> std::optional<CallTranslationDeviceEvent> {
            if (const auto* found = event.get_if<QZBLEDeviceEvent::CallTranslation>()) return found->event;
            return std::nullopt;
        },
        detail::dropWarning(logger_, "call translation event stream full, events dropped: ",
                            " session=" + sessionID_.rawValue()));
}

void CallTranslationService::openTranslation() const {
    executor_->writeRaw(CallTranslationCommandBuilder::openTranslation());
}

void CallTranslationService::closeTranslation() const {
    executor_->writeRaw(CallTranslationCommandBuilder::closeTranslation());
}

void CallTranslationService::openAudioChannel() const {
    executor_->writeRaw(CallTranslationCommandBuilder::openAudioChannel());
}

void CallTranslationService::closeAudioChannel() const {
    executor_->writeRaw(CallTranslationCommandBuilder::closeAudioChannel());
}

std::optional<CallTranslationAudioFrame> CallTranslationService::splitAudioStreamPacket(
    ByteView packet) const {
    return streamSplitter_->split(packet);
}

async::AsyncThrowingStream<CallTranslationAudioFrame> CallTranslationService::audioFrames(
    const CallTranslationGATTProfile& profile) const {
    auto [stream, feed] = async::AsyncThrowingStream<CallTranslationAudioFrame>::makeStream(
        async::BufferingPolicy::newest(detail::kHostStreamCapacity));
    async::Task<void> task(
        [feed = feed, profile, prepare = prepareAudioChannel_, provider = rawDataStreamProvider_,
         splitter = streamSplitter_,
         onDropped = detail::dropWarning(logger_, "call translation audio stream full, frames dropped: ",
                                         " session=" + sessionID_.rawValue())] {
            try {
                if (!prepare) throw QZBLEError::unsupported();
                prepare(profile);
            } catch (...) {
                feed.finish(detachedCurrentError());
                return;
            }
            // Subscribed only now: packets before the channel was ready are not seen.
            auto packets = provider();
            while (auto packet = packets.next()) {
                if (async::isCancelled()) break;
                if (auto frame = splitter->split(*packet))
                    detail::yieldCountingDrops<CallTranslationAudioFrame>(feed, std::move(*frame), onDropped);
            }
            feed.finish();
        });
    feed.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
