/*
 * Runs call translation for one session. The four control frames go through the executor's
 * writeRaw. Device events are filtered from the session's event stream. Audio frames come from the
 * raw-data hub, split by the stream splitter. audioFrames first runs the host's
 * prepareAudioChannel in a task and only then subscribes to the hub; ending the stream cancels a
 * preparation still running. The splitter and the hub are shared by every audio stream and by
 * splitAudioStreamPacket.
 */
#include "qzble/features/calltranslation/CallTranslationService.hpp"

#include <utility>

#include "qzble/async/RunningTasks.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/features/calltranslation/CallTranslationCommandBuilder.hpp"
#include "qzble/features/calltranslation/CallTranslationStreamSplitter.hpp"
#include "qzble/features/detail/SessionFeatureEvents.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/model/detail/DropWarning.hpp"

namespace qzble {

CallTranslationService::CallTranslationService(std::shared_ptr<BLECommandExecutor> executor,
                                               QZBLESessionID sessionID,
                                               std::shared_ptr<QZBLEEventStream> sessionEvents,
                                               std::shared_ptr<QZRawDataHub> rawDataHub,
                                               PrepareAudioChannel prepareAudioChannel,
                                               std::shared_ptr<CallTranslationStreamSplitter> streamSplitter,
                                               std::shared_ptr<QZBLELogger> logger)
    : executor_(std::move(executor)),
      sessionID_(std::move(sessionID)),
      sessionEvents_(std::move(sessionEvents)),
      rawDataHub_(std::move(rawDataHub)),
      eventsProvider_(features::subscriptionProvider(sessionEvents_)),
      rawDataStreamProvider_([hub = rawDataHub_] {
          // Without a hub, each request gets a stream already finished, so readers end at once
          // instead of waiting forever.
          if (hub) return hub->makeStream();
          auto [stream, feed] = async::AsyncStream<Bytes>::makeStream();
          feed.finish();
          return std::move(stream);
      }),
      prepareAudioChannel_(std::move(prepareAudioChannel)),
      streamSplitter_(streamSplitter ? std::move(streamSplitter)
                                     : std::make_shared<CallTranslationStreamSplitter>()),
      logger_(std::move(logger)) {}

async::AsyncStream<CallTranslationDeviceEvent> CallTranslationService::events() const {
    return features::sessionFeatureEvents<CallTranslationDeviceEvent>(
        sessionEvents_, sessionID_,
        [](const QZBLEDeviceEvent& event) -> std::optional<CallTranslationDeviceEvent> {
            // Only CallTranslation device events pass; every other event is dropped.
            if (const auto* found = event.get_if<QZBLEDeviceEvent::CallTranslation>()) return found->event;
            return std::nullopt;
        },
        detail::dropWarning(logger_, "call translation event stream full, events dropped: ",
                            " session=" + sessionID_.rawValue()));
}

void CallTranslationService::openTranslation() const {
    // Written as raw bytes, so the 7-byte frame goes exactly as built.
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
    // Uses the same splitter as the audio streams.
    return streamSplitter_->split(packet);
}

async::AsyncThrowingStream<CallTranslationAudioFrame> CallTranslationService::audioFrames(
    const CallTranslationGATTProfile& profile) const {
    // When the buffer is full the newest frames are kept and older ones dropped; onDropped logs
    // the drop.
    auto [stream, feed] = async::AsyncThrowingStream<CallTranslationAudioFrame>::makeStream(
        async::BufferingPolicy::newest(detail::kHostStreamCapacity));
    // The preparation waits for the link, so it runs as a task; the frames then come from the
    // hub itself and the task is over.
    // The stream's end cancels the preparation, even one that ends before the task is recorded.
    // The task's own termination handler (the hub's removal) then replaces this one.
    auto preparation = std::make_shared<async::RunningTasks>();
    feed.setOnTermination([preparation](async::StreamTermination) { preparation->cancelAll(); });
    const auto ticket = preparation->ticket();
    const async::Task<void> task(
        [feed = feed, profile, prepare = prepareAudioChannel_, hub = rawDataHub_, splitter = streamSplitter_,
         onDropped = detail::dropWarning(logger_, "call translation audio stream full, frames dropped: ",
                                         " session=" + sessionID_.rawValue())] {
            try {
                // Without a preparer the stream fails with unsupported rather than waiting.
                if (!prepare) throw QZBLEError::unsupported();
                prepare(profile);
            } catch (...) {
                // Any error from the preparation ends the stream with that error, and no hub
                // subscription is made.
                feed.finish(detachedCurrentError());
                return;
            }
            // With no hub, or a cancel during preparation, the stream ends normally with no error.
            if (!hub || async::isCancelled()) {
                feed.finish();
                return;
            }
            // Subscribed only now: packets before the channel was ready are not seen. The hub's
            // removal replaces the stream's termination handler: nothing is left to cancel.
            hub->subscribe<CallTranslationAudioFrame>(
                feed, [splitter](const Bytes& packet) { return splitter->split(packet); }, onDropped);
        });
    // Registered with the ticket taken before the task was made, so a termination in between still
    // cancels it.
    preparation->add(task, ticket);
    // Returned at once; frames only arrive after the preparation succeeds and the hub subscription
    // is made.
    return std::move(stream);
}

}  // namespace qzble
