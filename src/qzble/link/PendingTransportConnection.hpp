#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "qzble/async/Continuation.hpp"

namespace qzble {

/// The suspended caller of one transport wait (a connect waiting for its peripheral, a wait for
/// the central's power state). Resumed at most once, by whichever side comes first; later resumes
/// do nothing and return false. No lock: it is only used on the transport's serial queue.
template <class T = void>
class PendingTransportConnection {
  public:
    explicit PendingTransportConnection(async::Continuation<T> continuation)
        : continuation(std::move(continuation)) {}

    /// The waiting caller; absent once resumed.
    std::optional<async::Continuation<T>> continuation;

    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    bool resume(U value) {
        return resumeWith([&](const async::Continuation<T>& taken) { taken.resume(std::move(value)); });
    }

    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    bool resume() {
        return resumeWith([](const async::Continuation<T>& taken) { taken.resume(); });
    }

    bool resumeThrowing(std::exception_ptr error) {
        return resumeWith(
            [&](const async::Continuation<T>& taken) { taken.resumeThrowing(std::move(error)); });
    }

    template <class E>
    bool resumeThrowing(E error) {
        return resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

  private:
    // Empties the field before resuming, so a resume from inside the waiter's wake-up finds nothing.
    template <class Resume>
    bool resumeWith(Resume&& resumeTaken) {
        if (!continuation) return false;
        const async::Continuation<T> taken = *continuation;  // copies share one state
        continuation.reset();
        resumeTaken(taken);
        return true;
    }
};

}  // namespace qzble
