#pragma once

#include <exception>
#include <mutex>

namespace qzble {

/// End-of-connection record shared by the transport's record of one connection and the transport
/// session it hands out. Finished once on the transport's queue; read from any task. The lock
/// guards both fields and is never held while calling out.
class TransportSessionLifecycle {
  public:
    TransportSessionLifecycle() = default;
    TransportSessionLifecycle(const TransportSessionLifecycle&) = delete;
    TransportSessionLifecycle& operator=(const TransportSessionLifecycle&) = delete;

    /// Makes the lifecycle terminal with `error` (may be null) the first time and returns true;
    /// afterwards changes nothing and returns false, keeping the first error.
    bool finish(std::exception_ptr error);
    bool isTerminal() const;
    /// The error given to the first `finish`; null before it or when it was given none.
    std::exception_ptr terminalError() const;

  private:
    mutable std::mutex mutex_;
    std::exception_ptr terminalError_;
    bool isTerminal_ = false;
};

}  // namespace qzble
