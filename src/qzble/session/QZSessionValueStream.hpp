#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

/// One current value, fanned out to any number of listener streams. A new listener first gets
/// the current value, then every later one; each listener keeps only its newest undelivered
/// value. Any thread may send and subscribe. Values are yielded under the lock (yields never
/// wait), so a listener never ends on a value older than the newest one sent. Listeners' streams
/// end when the value stream is released.
template <class T>
class QZSessionValueStream {
    using Feed = typename async::AsyncStream<T>::Continuation;

    struct State {
        std::mutex lock;
        T currentValue;
        std::map<UUID, Feed> continuations;
        explicit State(T initial) : currentValue(std::move(initial)) {}
    };

  public:
    explicit QZSessionValueStream(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
    QZSessionValueStream(const QZSessionValueStream&) = delete;
    QZSessionValueStream& operator=(const QZSessionValueStream&) = delete;

    ~QZSessionValueStream() {
        std::map<UUID, Feed> taken;
        {
            std::lock_guard guard(state_->lock);
            taken.swap(state_->continuations);
        }
        for (const auto& entry : taken) entry.second.finish();
    }

    /// Stores the value and delivers it to every listener, also when it equals the previous one.
    void send(T value) {
        std::lock_guard guard(state_->lock);
        state_->currentValue = value;
        for (const auto& entry : state_->continuations) (void)entry.second.yield(value);
    }

    T current() const {
        std::lock_guard guard(state_->lock);
        return state_->currentValue;
    }

    /// Reads the current value under the lock without copying all of it.
    template <class Read>
    auto read(Read&& reader) const {
        std::lock_guard guard(state_->lock);
        return std::forward<Read>(reader)(state_->currentValue);
    }

    async::AsyncStream<T> makeStream() {
        auto [stream, feed] = async::AsyncStream<T>::makeStream(async::BufferingPolicy::newest(1));
        const UUID id = UUID::random();
        {
            std::lock_guard guard(state_->lock);
            state_->continuations.emplace(id, feed);
            (void)feed.yield(state_->currentValue);
        }
        std::weak_ptr<State> weakState = state_;
        feed.setOnTermination([weakState, id](async::StreamTermination) {
            if (auto state = weakState.lock()) removeContinuation(*state, id);
        });
        return std::move(stream);
    }

    std::size_t listenerCount() const {
        std::lock_guard guard(state_->lock);
        return state_->continuations.size();
    }

  private:
    static void removeContinuation(State& state, const UUID& id) {
        std::optional<Feed> removed;  // released after the lock
        std::lock_guard guard(state.lock);
        auto it = state.continuations.find(id);
        if (it == state.continuations.end()) return;
        removed.emplace(std::move(it->second));
        state.continuations.erase(it);
    }

    std::shared_ptr<State> state_;
};

}  // namespace qzble
