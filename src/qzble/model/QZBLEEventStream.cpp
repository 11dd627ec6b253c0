#include "qzble/model/QZBLEEventStream.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "qzble/support/UUID.hpp"

namespace qzble {

template class async::AsyncStream<QZBLEEvent>;

using Feed = async::AsyncStream<QZBLEEvent>::Continuation;

struct QZBLEEventStream::State {
    mutable std::mutex lock;
    std::map<UUID, Feed> continuations;
    bool isFinished = false;
};

QZBLEEventStream::QZBLEEventStream() : state_(std::make_shared<State>()) {}

QZBLEEventStream::~QZBLEEventStream() {
    finish();
}

async::AsyncStream<QZBLEEvent> QZBLEEventStream::stream() {
    auto [events, feed] = async::AsyncStream<QZBLEEvent>::makeStream(async::BufferingPolicy::unbounded());
    const UUID id = UUID::random();
    {
        std::unique_lock guard(state_->lock);
        if (state_->isFinished) {
            guard.unlock();
            feed.finish();
            return std::move(events);
        }
        state_->continuations.emplace(id, feed);
    }
    // Held weakly so that a subscriber outliving the event stream does not keep it alive.
    std::weak_ptr<State> weakState = state_;
    feed.setOnTermination([weakState, id](async::StreamTermination) {
        auto state = weakState.lock();
        if (!state) return;
        Feed removed;
        {
            std::lock_guard guard(state->lock);
            auto it = state->continuations.find(id);
            if (it == state->continuations.end()) return;
            removed = std::move(it->second);
            state->continuations.erase(it);
        }
        // `removed` is dropped here, outside the lock.
    });
    return std::move(events);
}

void QZBLEEventStream::emit(const QZBLEEvent& event) {
    std::vector<Feed> feeds;
    {
        std::lock_guard guard(state_->lock);
        if (state_->isFinished) return;
        feeds.reserve(state_->continuations.size());
        for (const auto& [id, feed] : state_->continuations) feeds.push_back(feed);
    }
    for (const auto& feed : feeds) (void)feed.yield(event);
}

void QZBLEEventStream::finish() {
    std::map<UUID, Feed> taken;
    {
        std::lock_guard guard(state_->lock);
        if (state_->isFinished) return;
        state_->isFinished = true;
        taken.swap(state_->continuations);
    }
    for (const auto& [id, feed] : taken) feed.finish();
}

std::size_t QZBLEEventStream::subscriberCount() const {
    std::lock_guard guard(state_->lock);
    return state_->continuations.size();
}

}  // namespace qzble
