/*
 * Fans frames out to subscribers kept in a UUID-keyed map under one mutex, each with a sink over
 * its stream feed, an optional filter and a drop notice. Publishing and joining copy what they
 * need under the lock, run the filters unlocked, then lock again to find each subscriber anew and
 * yield, skipping any that left in between. The removal paths finish or release sinks only after
 * unlocking.
 */
#include "qzble/link/QZRawDataHub.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace qzble {

using Feed = async::AsyncStream<Bytes>::Continuation;

QZRawDataSubscription::QZRawDataSubscription(async::AsyncStream<Bytes> stream,
                                             std::function<void()> cancelHandler)
    : stream_(std::move(stream)), cancelHandler_(std::move(cancelHandler)) {}

// The handler is taken under the lock, so a second or concurrent cancel finds it gone; it runs
// unlocked because it calls back into the hub.
void QZRawDataSubscription::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        if (isCancelled_) return;
        isCancelled_ = true;
        handler = std::move(cancelHandler_);
    }
    if (handler) handler();
}

struct QZRawDataHub::Subscriber {
    Sink sink;
    Filter filter;
    DropNotice onDropped;
    // False until the subscriber's replay has been yielded; live frames wait in `pending` so
    // that none overtakes the replay.
    bool replayed = true;
    std::vector<Bytes> pending;
};

struct QZRawDataHub::State {
    mutable std::mutex lock;
    std::int64_t replayLimit = 0;
    std::map<UUID, Subscriber> subscribers;
    std::deque<Bytes> replayBuffer;
    bool isFinished = false;
};

namespace {

void notifyDrops(const QZRawDataHub::DropNotice& onDropped, std::size_t count) {
    if (!onDropped) return;
    for (std::size_t i = 0; i < count; ++i) onDropped();
}

}  // namespace

QZRawDataHub::QZRawDataHub(std::int64_t replayLimit) : state_(std::make_unique<State>()) {
    state_->replayLimit = replayLimit;
}

QZRawDataHub::~QZRawDataHub() {
    // The streams end when their producer ends go; do that outside the lock.
    std::map<UUID, Subscriber> taken;
    {
        std::lock_guard guard(state_->lock);
        // Swapping empties the map under the lock; `taken`, and with it every sink, is destroyed
        // at function end, after the guard has unlocked.
        taken.swap(state_->subscribers);
    }
}

QZRawDataHub::Sink QZRawDataHub::sinkOf(const Feed& feed) {
    // Reports true only when the feed's buffering policy discarded the value; any other yield
    // result counts as no drop.
    return Sink{[feed](const Bytes& frame) { return feed.yield(frame) == async::YieldResult::dropped; },
                [feed] { feed.finish(); }};
}

std::function<void(async::StreamTermination)> QZRawDataHub::removalOnTermination(const UUID& id) {
    // The hub is held weakly, so a stream that outlives the hub neither keeps it alive nor touches
    // it once it is gone.
    return [weakHub = weak_from_this(), id](async::StreamTermination) {
        if (auto hub = weakHub.lock()) hub->removeSubscriberOnTermination(id);
    };
}

UUID QZRawDataHub::addSubscriber(Sink sink, Filter filter, DropNotice onDropped, bool& finished) {
    const UUID id = UUID::random();
    std::vector<Bytes> replay;
    {
        std::lock_guard guard(state_->lock);
        // On a finished hub nothing is registered: the returned id names no subscriber, and
        // callers finish the feed themselves.
        if (state_->isFinished) {
            finished = true;
            return id;
        }
        replay.assign(state_->replayBuffer.begin(), state_->replayBuffer.end());
        // With an empty replay the subscriber is live at once; otherwise it starts not replayed,
        // and live frames queue in `pending` until the block below runs.
        Subscriber subscriber{std::move(sink), filter, onDropped, replay.empty(), {}};
        state_->subscribers.emplace(id, std::move(subscriber));
    }
    finished = false;
    if (replay.empty()) return id;

    // Filters run outside the lock; the accepted replay and whatever arrived meanwhile are then
    // yielded in one locked step, replay first.
    std::erase_if(replay, [&](const Bytes& frame) { return filter && !filter(frame); });
    std::size_t drops = 0;
    {
        std::lock_guard guard(state_->lock);
        auto it = state_->subscribers.find(id);
        // Cancel or stream termination may have removed the subscriber between the two locked
        // steps; its replay is then discarded.
        if (it == state_->subscribers.end()) return id;
        Subscriber& subscriber = it->second;
        // Yields never wait, so they happen under the lock: no live frame overtakes the replay.
        for (const auto& frame : replay) drops += subscriber.sink.yieldDropped(frame) ? 1 : 0;
        for (const auto& frame : subscriber.pending) drops += subscriber.sink.yieldDropped(frame) ? 1 : 0;
        subscriber.pending.clear();
        subscriber.replayed = true;
    }
    notifyDrops(onDropped, drops);
    return id;
}

async::AsyncStream<Bytes> QZRawDataHub::makeStream() {
    return makeStream(nullptr);
}

async::AsyncStream<Bytes> QZRawDataHub::makeStream(Filter filter) {
    auto [stream, feed] = async::AsyncStream<Bytes>::makeStream(async::BufferingPolicy::unbounded());
    bool finished = false;
    const UUID id = addSubscriber(sinkOf(feed), std::move(filter), nullptr, finished);
    if (finished) {
        feed.finish();
        return std::move(stream);
    }
    feed.setOnTermination(removalOnTermination(id));
    return std::move(stream);
}

std::shared_ptr<QZRawDataSubscription> QZRawDataHub::subscribe(std::int64_t capacity, Filter filter,
                                                               DropNotice onDropped) {
    // Capacities below 1 become 1: both 0 and -5 give a one-frame buffer, while 10 gives ten.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1));
    auto [stream, feed] = async::AsyncStream<Bytes>::makeStream(async::BufferingPolicy::oldest(limit));
    bool finished = false;
    const UUID id = addSubscriber(sinkOf(feed), std::move(filter), std::move(onDropped), finished);
    std::weak_ptr<QZRawDataHub> weakHub = weak_from_this();
    if (finished) {
        feed.finish();
    } else {
        feed.setOnTermination(removalOnTermination(id));
    }
    // On an already finished hub nothing was registered, so the handler does nothing; otherwise it
    // removes the subscriber if the hub still lives.
    return std::make_shared<QZRawDataSubscription>(std::move(stream), [weakHub, id, finished] {
        if (finished) return;
        if (auto hub = weakHub.lock()) hub->removeSubscriber(id);
    });
}

void QZRawDataHub::publish(const Bytes& frame) {
    std::vector<std::pair<UUID, Filter>> targets;
    {
        std::lock_guard guard(state_->lock);
        if (state_->isFinished) return;
        // The replay buffer keeps the newest `replayLimit` frames: with limit 3, after frames 1 to
        // 4 it holds 2, 3 and 4; a limit of 0 or less keeps none.
        if (state_->replayLimit >= 1) {
            state_->replayBuffer.push_back(frame);
            while (static_cast<std::int64_t>(state_->replayBuffer.size()) > state_->replayLimit) {
                state_->replayBuffer.pop_front();
            }
        }
        targets.reserve(state_->subscribers.size());
        // Ids and filters are copied out so that filters run without the lock and may call into
        // the hub.
        for (const auto& [id, subscriber] : state_->subscribers) targets.emplace_back(id, subscriber.filter);
    }
    if (targets.empty()) return;
    std::erase_if(targets, [&](const auto& target) { return target.second && !target.second(frame); });

    std::vector<DropNotice> dropped;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& target : targets) {
            auto it = state_->subscribers.find(target.first);
            if (it == state_->subscribers.end()) continue;
            Subscriber& subscriber = it->second;
            // A joining subscriber's live frames wait here until its replay has gone out, and are
            // then yielded right after it.
            if (!subscriber.replayed) {
                subscriber.pending.push_back(frame);
            } else if (subscriber.sink.yieldDropped(frame) && subscriber.onDropped) {
                dropped.push_back(subscriber.onDropped);
            }
        }
    }
    for (const auto& notice : dropped) notice();
}

void QZRawDataHub::finish() {
    std::map<UUID, Subscriber> taken;
    {
        std::lock_guard guard(state_->lock);
        // A second call returns here; `isFinished` also stops publish and makes later joins finish
        // at once.
        if (state_->isFinished) return;
        state_->isFinished = true;
        taken.swap(state_->subscribers);
        state_->replayBuffer.clear();
    }
    for (const auto& [id, subscriber] : taken) subscriber.sink.finish();
}

void QZRawDataHub::removeSubscriber(const UUID& id) {
    std::optional<Subscriber> removed;
    {
        std::lock_guard guard(state_->lock);
        auto it = state_->subscribers.find(id);
        if (it == state_->subscribers.end()) return;
        removed.emplace(std::move(it->second));
        state_->subscribers.erase(it);
    }
    removed->sink.finish();
}

void QZRawDataHub::removeSubscriberOnTermination(const UUID& id) {
    std::optional<Subscriber> removed;  // released outside the lock
    // The guard is declared after `removed`, so it unlocks first and the sink is released
    // unlocked; the sink is not finished because its stream has already terminated.
    std::lock_guard guard(state_->lock);
    auto it = state_->subscribers.find(id);
    if (it == state_->subscribers.end()) return;
    removed.emplace(std::move(it->second));
    state_->subscribers.erase(it);
}

std::size_t QZRawDataHub::subscriberCount() const {
    std::lock_guard guard(state_->lock);
    return state_->subscribers.size();
}

}  // namespace qzble
