#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"

namespace qzble::async {

/// Thrown by a wait with a time-out when the time ran out first.
class TimeoutError : public std::exception {
  public:
    const char* what() const noexcept override { return "timed out"; }
};

enum class StreamTermination { finished, cancelled };

/// Ends a stream's consumption by a handler (`AsyncStream::consume`) when cancelled or dropped.
class StreamSubscription {
  public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    StreamSubscription(StreamSubscription&& other) noexcept
        : cancel_(std::exchange(other.cancel_, nullptr)) {}
    StreamSubscription& operator=(StreamSubscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription&) = delete;
    StreamSubscription& operator=(const StreamSubscription&) = delete;
    ~StreamSubscription() { cancel(); }

    /// Ends the stream as cancelled; the end handler still runs once, on the queue.
    void cancel() {
        if (auto fn = std::exchange(cancel_, nullptr)) fn();
    }
    /// Lets the consumption run as long as the stream does; nothing can cancel it afterwards.
    void release() { cancel_ = nullptr; }

  private:
    std::function<void()> cancel_;
};
enum class YieldResult { enqueued, dropped, terminated };

struct BufferingPolicy {
    enum class Kind { unbounded, bufferingNewest, bufferingOldest };
    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    static BufferingPolicy unbounded() { return {}; }
    static BufferingPolicy newest(std::size_t n) { return {Kind::bufferingNewest, n}; }
    static BufferingPolicy oldest(std::size_t n) { return {Kind::bufferingOldest, n}; }
};

/// A single-consumer asynchronous sequence. The consumer end (this class) is move-only; the
/// producer end (`AsyncStream<T>::Continuation`) is copyable. A stream may end normally or with an
/// error, which `next()` rethrows once after the buffered values. Dropping the consumer end, or
/// cancelling the task blocked in `next()`, terminates the stream as cancelled. The termination
/// handler runs exactly once, outside any lock, before a waiting consumer is woken. When the last
/// producer handle is dropped the stream finishes, so no consumer can wait forever.
template <class T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> buffer;
        BufferingPolicy policy;
        std::size_t waiting = 0;
        bool terminal = false;
        bool terminationDone = false;
        StreamTermination reason = StreamTermination::finished;
        std::exception_ptr error;
        std::function<void(StreamTermination)> onTermination;
        // Consumption by a handler: values are handed to `onValue` by drain jobs on `queue`, one
        // drain scheduled at a time; `onEnd` runs once after the last value.
        std::weak_ptr<SerialQueue> queue;
        std::shared_ptr<SerialQueue> ownQueue;  // a strand made for this consumer alone
        std::function<bool(T&&)> onValue;       // false: the consumer wants no more
        std::function<void(std::exception_ptr)> onEnd;
        bool handled = false;
        bool drainScheduled = false;
        bool endDelivered = false;

        /// Under the lock: whether a drain job must be scheduled now.
        bool claimDrainLocked() {
            if (!handled || drainScheduled || endDelivered) return false;
            if (buffer.empty() && !terminationDone) return false;
            drainScheduled = true;
            return true;
        }

        void scheduleDrain(const std::shared_ptr<State>& self) {
            if (auto q = queue.lock()) {
                q->async([self] { self->drain(); });
                return;
            }
            // The queue is gone: nothing more is handed over, and the handlers' captures (which
            // may hold this stream's producer) are let go.
            std::function<bool(T &&)> value;
            std::function<void(std::exception_ptr)> end;
            std::lock_guard lock(mutex);
            value = std::move(onValue);
            end = std::move(onEnd);
            onValue = nullptr;
            onEnd = nullptr;
            endDelivered = true;
            ownQueue = nullptr;
        }

        void drain() {
            for (;;) {
                std::unique_lock lock(mutex);
                if (!buffer.empty()) {
                    T value = std::move(buffer.front());
                    buffer.pop_front();
                    lock.unlock();
                    bool more = true;
                    try {
                        more = onValue(std::move(value));
                    } catch (...) {
                        // A handler that throws loses this value only.
                    }
                    // Ends the stream as cancelled; this drain then hands over the end.
                    if (!more) terminate(StreamTermination::cancelled, nullptr);
                    continue;
                }
                drainScheduled = false;
                if (!terminationDone || endDelivered) return;
                endDelivered = true;
                auto failure = std::exchange(error, nullptr);
                auto end = std::move(onEnd);
                onEnd = nullptr;
                auto handler = std::move(onValue);  // its captures die on the queue, after the end
                onValue = nullptr;
                auto own = std::move(ownQueue);
                lock.unlock();
                if (end) {
                    try {
                        end(failure);
                    } catch (...) {
                    }
                }
                return;
            }
        }

        bool terminate(StreamTermination why, std::exception_ptr failure) {
            std::function<void(StreamTermination)> handler;
            std::deque<T> dropped;
            {
                std::lock_guard lock(mutex);
                if (terminal) return false;
                terminal = true;
                reason = why;
                error = std::move(failure);
                if (why == StreamTermination::cancelled) dropped.swap(buffer);
                handler = std::move(onTermination);
                onTermination = nullptr;
            }
            if (handler) handler(why);
            bool drainNow = false;
            {
                std::lock_guard lock(mutex);
                terminationDone = true;
                drainNow = claimDrainLocked();
            }
            changed.notify_all();
            if (drainNow) scheduleDrain(selfForDrain());
            return true;
        }

        std::shared_ptr<State> selfForDrain() {
            std::lock_guard lock(mutex);
            return self.lock();
        }
        std::weak_ptr<State> self;
    };

    struct ProducerToken {
        std::shared_ptr<State> state;
        ProducerToken() = default;
        ProducerToken(const ProducerToken&) = delete;
        ProducerToken& operator=(const ProducerToken&) = delete;
        ~ProducerToken() {
            if (state) state->terminate(StreamTermination::finished, nullptr);
        }
    };

  public:
    class Continuation {
      public:
        Continuation() = default;

        /// Hands `value` to the consumer under the stream's buffering policy.
        YieldResult yield(T value) const {
            if (!token_) return YieldResult::terminated;
            State& s = *token_->state;
            bool drainNow = false;
            {
                std::lock_guard lock(s.mutex);
                if (s.terminal) return YieldResult::terminated;
                const bool direct = s.waiting > 0 && s.buffer.empty();
                switch (s.policy.kind) {
                    case BufferingPolicy::Kind::unbounded:
                        s.buffer.push_back(std::move(value));
                        break;
                    case BufferingPolicy::Kind::bufferingNewest:
                        if (direct || s.buffer.size() < s.policy.limit) {
                            s.buffer.push_back(std::move(value));
                        } else if (s.policy.limit == 0) {
                            return YieldResult::dropped;
                        } else {
                            s.buffer.pop_front();
                            s.buffer.push_back(std::move(value));
                            s.changed.notify_one();
                            return YieldResult::dropped;
                        }
                        break;
                    case BufferingPolicy::Kind::bufferingOldest:
                        if (direct || s.buffer.size() < s.policy.limit) {
                            s.buffer.push_back(std::move(value));
                        } else {
                            return YieldResult::dropped;
                        }
                        break;
                }
                drainNow = s.claimDrainLocked();
            }
            if (drainNow) {
                s.scheduleDrain(token_->state);
            } else {
                s.changed.notify_one();
            }
            return YieldResult::enqueued;
        }

        void finish() const {
            if (token_) token_->state->terminate(StreamTermination::finished, nullptr);
        }
        void finish(std::exception_ptr error) const {
            if (token_) token_->state->terminate(StreamTermination::finished, std::move(error));
        }
        template <class E>
        void finishThrowing(E error) const {
            finish(std::make_exception_ptr(std::move(error)));
        }

        /// Sets the termination handler; runs it at once when the stream already ended.
        void setOnTermination(std::function<void(StreamTermination)> handler) const {
            if (!token_ || !handler) return;
            State& s = *token_->state;
            std::unique_lock lock(s.mutex);
            if (!s.terminal) {
                s.onTermination = std::move(handler);
                return;
            }
            const StreamTermination why = s.reason;
            lock.unlock();
            handler(why);
        }

        bool isTerminated() const {
            if (!token_) return true;
            std::lock_guard lock(token_->state->mutex);
            return token_->state->terminal;
        }

      private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state) : token_(std::make_shared<ProducerToken>()) {
            token_->state = std::move(state);
        }
        std::shared_ptr<ProducerToken> token_;
    };

    static std::pair<AsyncStream, Continuation> makeStream(
        BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto state = std::make_shared<State>();
        state->policy = policy;
        state->self = state;
        return {AsyncStream(state), Continuation(state)};
    }

    /// Builds a stream and hands its producer end to `build` at once.
    template <class Build>
    static AsyncStream make(Build&& build, BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto [stream, continuation] = makeStream(policy);
        std::forward<Build>(build)(continuation);
        return std::move(stream);
    }

    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { cancel(); }

    /// The next value; nothing once the stream has ended. Rethrows the stream's error once.
    std::optional<T> next() { return nextBefore(std::nullopt); }

    /// Like `next`, but waits at most `timeout` on the async clock, so a plain thread can wait
    /// without a task to cancel. Throws `TimeoutError` when nothing arrived in time; the stream
    /// stays open and can be waited on again. A value already buffered is returned at once.
    std::optional<T> next(std::chrono::nanoseconds timeout) {
        return nextBefore(timeout.count() > 0 ? static_cast<std::uint64_t>(timeout.count()) : 0);
    }

    /// Consumes the stream with handlers instead of a waiting thread: every value is handed to
    /// `onValue` in order by jobs on `queue`, then `onEnd` runs once with the stream's error (or
    /// none) when it has ended, also when it was cancelled. Handlers must not block: work that
    /// waits is started as a task. The stream is used up; cancelling or dropping the returned
    /// subscription ends it as cancelled. When the queue is gone nothing more is handed over.
    [[nodiscard]] StreamSubscription consume(const std::shared_ptr<SerialQueue>& queue,
                                             std::function<void(T&&)> onValue,
                                             std::function<void(std::exception_ptr)> onEnd = {}) {
        return start(queue, nullptr, everyValue(std::move(onValue)), std::move(onEnd));
    }
    /// The same on a strand of the consumer's own, which lives as long as the consumption: the
    /// handlers of one stream never wait for another consumer's.
    [[nodiscard]] StreamSubscription consume(std::string label, std::function<void(T&&)> onValue,
                                             std::function<void(std::exception_ptr)> onEnd = {}) {
        auto queue = SerialQueue::make(std::move(label));
        return start(queue, queue, everyValue(std::move(onValue)), std::move(onEnd));
    }
    /// Like `consume`, but a handler that answers false ends the stream as cancelled: the values
    /// after it are dropped and `onEnd` runs.
    [[nodiscard]] StreamSubscription consumeWhile(const std::shared_ptr<SerialQueue>& queue,
                                                  std::function<bool(T&&)> onValue,
                                                  std::function<void(std::exception_ptr)> onEnd = {}) {
        return start(queue, nullptr, std::move(onValue), std::move(onEnd));
    }
    [[nodiscard]] StreamSubscription consumeWhile(std::string label, std::function<bool(T&&)> onValue,
                                                  std::function<void(std::exception_ptr)> onEnd = {}) {
        auto queue = SerialQueue::make(std::move(label));
        return start(queue, queue, std::move(onValue), std::move(onEnd));
    }

    /// Ends the stream from the consumer side (as cancelled).
    void cancel() {
        if (state_) state_->terminate(StreamTermination::cancelled, nullptr);
    }

    class iterator {
      public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(AsyncStream* stream) : stream_(stream) { advance(); }
        T& operator*() { return *current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        bool operator==(const iterator& other) const { return done() == other.done(); }

      private:
        bool done() const { return !current_.has_value(); }
        void advance() { current_ = stream_->next(); }
        AsyncStream* stream_ = nullptr;
        std::optional<T> current_;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

  private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static std::function<bool(T&&)> everyValue(std::function<void(T&&)> onValue) {
        return [handler = std::move(onValue)](T&& value) {
            handler(std::move(value));
            return true;
        };
    }

    StreamSubscription start(const std::shared_ptr<SerialQueue>& queue, std::shared_ptr<SerialQueue> own,
                             std::function<bool(T&&)> onValue,
                             std::function<void(std::exception_ptr)> onEnd) {
        auto state = std::exchange(state_, nullptr);
        if (!state) return {};
        bool drainNow = false;
        {
            std::lock_guard lock(state->mutex);
            state->queue = queue;
            state->ownQueue = std::move(own);
            state->onValue = std::move(onValue);
            state->onEnd = std::move(onEnd);
            state->handled = true;
            drainNow = state->claimDrainLocked();
        }
        if (drainNow) state->scheduleDrain(state);
        return StreamSubscription([weak = std::weak_ptr<State>(state)] {
            if (auto s = weak.lock()) s->terminate(StreamTermination::cancelled, nullptr);
        });
    }

    std::optional<T> nextBefore(std::optional<std::uint64_t> timeoutNanoseconds) {
        if (!state_) return std::nullopt;
        auto state = state_;
        // The time-out is a wake-up on the clock that only marks this wait as expired; it is
        // cancelled as soon as the wait is over, however it ended.
        auto expired = std::make_shared<bool>(false);
        std::shared_ptr<Clock> clock;
        TimerHandle timer = 0;
        if (timeoutNanoseconds && *timeoutNanoseconds > 0) {
            clock = currentClock();
            const std::uint64_t now = clock->uptimeNanoseconds();
            const std::uint64_t deadline =
                *timeoutNanoseconds > UINT64_MAX - now ? UINT64_MAX : now + *timeoutNanoseconds;
            timer = clock->schedule(deadline, [weak = std::weak_ptr<State>(state), expired] {
                const auto s = weak.lock();
                if (!s) return;
                {
                    std::lock_guard lock(s->mutex);
                    *expired = true;
                }
                s->changed.notify_all();
            });
        } else if (timeoutNanoseconds) {
            *expired = true;
        }
        std::optional<T> out;
        std::exception_ptr error;
        bool timedOut = false;
        try {
            withCancellationHandler(
                [&] {
                    std::unique_lock lock(state->mutex);
                    ++state->waiting;
                    state->changed.wait(
                        lock, [&] { return !state->buffer.empty() || state->terminationDone || *expired; });
                    --state->waiting;
                    if (!state->buffer.empty()) {
                        out.emplace(std::move(state->buffer.front()));
                        state->buffer.pop_front();
                    } else if (state->terminationDone) {
                        error = std::exchange(state->error, nullptr);
                    } else {
                        timedOut = true;
                    }
                },
                [state] { state->terminate(StreamTermination::cancelled, nullptr); });
        } catch (...) {
            if (clock) clock->cancel(timer);
            throw;
        }
        if (clock) clock->cancel(timer);
        if (error) std::rethrow_exception(error);
        if (timedOut) throw TimeoutError();
        return out;
    }

    std::shared_ptr<State> state_;
};

/// Spelling for streams that may end with an error; it is the same type.
template <class T>
using AsyncThrowingStream = AsyncStream<T>;

}  // namespace qzble::async
