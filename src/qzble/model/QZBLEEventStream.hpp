#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {

/// Fans events out to any number of subscribers. Any thread may subscribe, emit and finish at the
/// same time; events are handed over and streams are finished outside the lock, so a subscriber
/// may react by emitting or ending its own stream.
class QZBLEEventStream {
  public:
    template <class Out>
    using Pick = std::function<std::optional<Out>(const QZBLEEvent&)>;
    using DropNotice = std::function<void()>;

    QZBLEEventStream();
    /// Ends the streams of subscribers that are still registered.
    ~QZBLEEventStream();
    QZBLEEventStream(const QZBLEEventStream&) = delete;
    QZBLEEventStream& operator=(const QZBLEEventStream&) = delete;

    /// A new subscriber stream, unbounded, that receives every event emitted after this call.
    /// After `finish()` it ends at once without elements.
    async::AsyncStream<QZBLEEvent> stream();

    /// Feeds `feed` straight from `emit`, with nothing queued on the way: for every event emitted
    /// after this call `pick` runs on the emitting thread, and what it gives is yielded into
    /// `feed`, so an event it turns away is never copied. Both run outside the lock; `pick` must
    /// not wait. `onDropped` runs there too, once per value the feed's buffering policy dropped.
    /// The subscriber leaves when the feed's stream terminates, and `finish()` finishes the feed
    /// (at once when the event stream has already finished).
    template <class Out>
    void subscribe(const typename async::AsyncStream<Out>::Continuation& feed, Pick<Out> pick,
                   DropNotice onDropped = {}) {
        auto remove = addSubscriber(Subscriber{
            [feed, pick = std::move(pick), onDropped = std::move(onDropped)](const QZBLEEvent& event) {
                auto value = pick(event);
                if (!value) return;
                if (feed.yield(std::move(*value)) == async::YieldResult::dropped && onDropped) onDropped();
            },
            [feed] { feed.finish(); }});
        if (!remove) {
            feed.finish();
            return;
        }
        feed.setOnTermination([remove = std::move(remove)](async::StreamTermination) { remove(); });
    }

    /// Delivers the event to every current subscriber; dropped once finished.
    void emit(const QZBLEEvent& event);

    /// Ends every subscriber stream and refuses everything afterwards. Idempotent.
    void finish();

    /// The number of registered subscribers (for diagnostics).
    std::size_t subscriberCount() const;

  private:
    struct State;
    /// Where one subscriber's events go: `deliver` picks and yields, `finish` ends its stream.
    struct Subscriber {
        std::function<void(const QZBLEEvent&)> deliver;
        std::function<void()> finish;
    };

    /// Registers the subscriber and returns what removes it again; nothing once finished.
    std::function<void()> addSubscriber(Subscriber subscriber);

    std::shared_ptr<State> state_;
};

// The event stream's code is compiled once, in QZBLEEventStream.cpp.
namespace async {
extern template class AsyncStream<QZBLEEvent>;
}  // namespace async

}  // namespace qzble
