#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// One subscriber's bounded view of a hub: a stream of the frames its filter accepts, holding at
/// most its capacity of undelivered frames (the oldest; each frame that does not fit is lost for
/// this subscriber and reported once through its drop notice), and a `cancel()` that removes it.
/// Dropping the handle without `cancel()` keeps the subscriber until its stream terminates or the
/// hub finishes.
class QZRawDataSubscription {
  public:
    QZRawDataSubscription(async::AsyncStream<Bytes> stream, std::function<void()> cancelHandler);
    QZRawDataSubscription(const QZRawDataSubscription&) = delete;
    QZRawDataSubscription& operator=(const QZRawDataSubscription&) = delete;

    /// The subscriber's frames. Several threads may call `next()` on it; each frame goes to one.
    async::AsyncStream<Bytes>& stream() { return stream_; }

    /// Removes the subscriber from its hub and finishes the stream; later calls do nothing.
    void cancel();

  private:
    async::AsyncStream<Bytes> stream_;
    std::mutex lock_;
    std::function<void()> cancelHandler_;
    bool isCancelled_ = false;
};

/// Fans the reassembled frames of one connection out to any number of subscribers, each reading
/// its own stream, and replays the latest `replayLimit` frames to every subscriber that joins.
///
/// Any thread may publish, subscribe, cancel and finish at once; nothing here blocks on a reader.
/// The hub's lock is never held while a filter or a drop notice runs, so both may call back into
/// the hub. Yields, which never wait, happen under the lock (with the pick of a subscriber that
/// takes values of another type): a new subscriber receives its replay before any live frame, and
/// frames of one publisher keep their order for every subscriber.
class QZRawDataHub : public std::enable_shared_from_this<QZRawDataHub> {
  public:
    using Filter = std::function<bool(const Bytes&)>;
    using DropNotice = std::function<void()>;

    /// Build with `std::make_shared`: streams and subscriptions refer back to the hub weakly.
    explicit QZRawDataHub(std::int64_t replayLimit);
    ~QZRawDataHub();
    QZRawDataHub(const QZRawDataHub&) = delete;
    QZRawDataHub& operator=(const QZRawDataHub&) = delete;

    /// An unbounded stream of every frame (replay first). Finished at once on a finished hub.
    async::AsyncStream<Bytes> makeStream();
    /// The same holding only the frames `filter` accepts: the filter runs on the publisher's
    /// thread, so a frame its reader does not care about wakes no one and is not copied.
    async::AsyncStream<Bytes> makeStream(Filter filter);

    /// A subscription holding at most max(capacity, 1) undelivered frames that `filter` accepts;
    /// `onDropped` runs once per accepted frame that did not fit. Finished at once on a finished
    /// hub (its cancel then does nothing).
    std::shared_ptr<QZRawDataSubscription> subscribe(std::int64_t capacity, Filter filter,
                                                     DropNotice onDropped);

    /// Feeds `feed` straight from `publish`, with nothing queued on the way: `pick` turns each
    /// frame published after this call into the value the feed takes, or turns it away (then the
    /// frame is never copied). It runs on the publisher's thread under the hub's lock, right
    /// before its yield, so it must neither wait nor call back into the hub. `onDropped` runs
    /// outside the lock, once per value the feed's buffering policy dropped. The subscriber
    /// leaves when the feed's stream terminates; a finished hub finishes the feed at once.
    template <class Out>
    void subscribe(const typename async::AsyncStream<Out>::Continuation& feed,
                   std::function<std::optional<Out>(const Bytes&)> pick, DropNotice onDropped) {
        Sink sink{[feed, pick = std::move(pick)](const Bytes& frame) {
                      auto value = pick(frame);
                      return value && feed.yield(std::move(*value)) == async::YieldResult::dropped;
                  },
                  [feed] { feed.finish(); }};
        bool finished = false;
        const UUID id = addSubscriber(std::move(sink), nullptr, std::move(onDropped), finished);
        if (finished) {
            feed.finish();
            return;
        }
        feed.setOnTermination(removalOnTermination(id));
    }

    void publish(const Bytes& frame);

    /// Ends the hub and every subscriber's stream; later frames reach nobody. Idempotent.
    void finish();

    /// Removes one subscriber and finishes its stream (the subscriptions' cancel handler).
    void removeSubscriber(const UUID& id);
    /// Removes one subscriber whose stream has already terminated.
    void removeSubscriberOnTermination(const UUID& id);

    /// Registered subscribers (for diagnostics and tests).
    std::size_t subscriberCount() const;

  private:
    struct Subscriber;
    struct State;
    /// Where one subscriber's frames go: `yieldDropped` runs under the hub's lock, never waits,
    /// and tells whether the feed's policy dropped a value; `finish` ends the feed.
    struct Sink {
        std::function<bool(const Bytes&)> yieldDropped;
        std::function<void()> finish;
    };

    static Sink sinkOf(const async::AsyncStream<Bytes>::Continuation& feed);
    UUID addSubscriber(Sink sink, Filter filter, DropNotice onDropped, bool& finished);
    /// A termination handler that removes the subscriber; holds the hub weakly.
    std::function<void(async::StreamTermination)> removalOnTermination(const UUID& id);

    std::unique_ptr<State> state_;
};

}  // namespace qzble
