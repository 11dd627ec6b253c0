/*
 * Implements the fan-out declared in the header. A shared State holds the subscriber map and a
 * finished flag under one mutex. emit copies the current subscribers out under the lock and
 * delivers outside it, and finish empties the map once and ends each stream.
 */
#include "qzble/model/QZBLEEventStream.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qzble/support/UUID.hpp"

namespace qzble {

// Pairs with the extern template declaration in the header, so AsyncStream<QZBLEEvent> is
// instantiated only here.
template class async::AsyncStream<QZBLEEvent>;

struct QZBLEEventStream::State {
    mutable std::mutex lock;
    // Shared, so that an emit takes a snapshot of pointers and copies no handler.
    std::map<UUID, std::shared_ptr<const Subscriber>> subscribers;
    bool isFinished = false;
};

QZBLEEventStream::QZBLEEventStream() : state_(std::make_shared<State>()) {}

QZBLEEventStream::~QZBLEEventStream() {
    finish();
}

std::function<void()> QZBLEEventStream::addSubscriber(Subscriber subscriber) {
    const UUID id = UUID::random();
    auto shared = std::make_shared<const Subscriber>(std::move(subscriber));
    {
        std::lock_guard guard(state_->lock);
        // Once finished, no subscriber is added; subscribe sees the null function and finishes the
        // feed itself.
        if (state_->isFinished) return nullptr;
        state_->subscribers.emplace(id, std::move(shared));
    }
    // Held weakly so that a subscriber outliving the event stream does not keep it alive.
    return [weakState = std::weak_ptr<State>(state_), id] {
        auto state = weakState.lock();
        // The event stream is gone, and its subscribers with it.
        if (!state) return;
        std::shared_ptr<const Subscriber> removed;
        {
            std::lock_guard guard(state->lock);
            auto it = state->subscribers.find(id);
            // Already removed, by finish() or by an earlier call, so a repeated call does nothing.
            if (it == state->subscribers.end()) return;
            removed = std::move(it->second);
            state->subscribers.erase(it);
        }
        // `removed` is released here, outside the lock.
    };
}

async::AsyncStream<QZBLEEvent> QZBLEEventStream::stream() {
    auto [events, feed] = async::AsyncStream<QZBLEEvent>::makeStream(async::BufferingPolicy::unbounded());
    subscribe<QZBLEEvent>(feed, [](const QZBLEEvent& event) { return std::optional<QZBLEEvent>(event); });
    return std::move(events);
}

void QZBLEEventStream::emit(const QZBLEEvent& event) {
    std::vector<std::shared_ptr<const Subscriber>> targets;
    {
        std::lock_guard guard(state_->lock);
        if (state_->isFinished) return;
        targets.reserve(state_->subscribers.size());
        // A subscriber removed after this snapshot still receives this one event.
        for (const auto& [id, subscriber] : state_->subscribers) targets.push_back(subscriber);
    }
    for (const auto& target : targets) {
        try {
            target->deliver(event);
        } catch (...) {
            // One subscriber's failure (a drop notice that throws) costs the others nothing.
        }
    }
}

void QZBLEEventStream::finish() {
    std::map<UUID, std::shared_ptr<const Subscriber>> taken;
    {
        std::lock_guard guard(state_->lock);
        if (state_->isFinished) return;
        state_->isFinished = true;
        // Swapping leaves the map empty, so removal closures that run later find nothing to erase.
        taken.swap(state_->subscribers);
    }
    for (const auto& [id, subscriber] : taken) subscriber->finish();
}

std::size_t QZBLEEventStream::subscriberCount() const {
    std::lock_guard guard(state_->lock);
    return state_->subscribers.size();
}

}  // namespace qzble
