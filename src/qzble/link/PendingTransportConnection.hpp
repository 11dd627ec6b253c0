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
        auto taken = take();
        if (!taken) return false;
        taken->resume(std::move(value));
        return true;
    }

    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    bool resume() {
        auto taken = take();
        if (!taken) return false;
        taken->resume();
        return true;
    }

    bool resumeThrowing(std::exception_ptr error) {
        auto taken = take();
        if (!taken) return false;
        taken->resumeThrowing(std::move(error));
        return true;
    }

    template <class E>
    bool resumeThrowing(E error) {
        return resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

private:
    std::optional<async::Continuation<T>> take() { return std::exchange(continuation, std::nullopt); }
};

}  // namespace qzble
