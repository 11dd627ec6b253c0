/*
 * Records a connection's end once, under a mutex. Every later finish loses, so readers keep seeing
 * the first error.
 */
#include "qzble/link/TransportSessionLifecycle.hpp"

#include <utility>

namespace qzble {

bool TransportSessionLifecycle::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (isTerminal_) return false;
    isTerminal_ = true;
    terminalError_ = std::move(error);
    return true;
}

bool TransportSessionLifecycle::isTerminal() const {
    std::lock_guard lock(mutex_);
    return isTerminal_;
}

std::exception_ptr TransportSessionLifecycle::terminalError() const {
    std::lock_guard lock(mutex_);
    return terminalError_;
}

}  // namespace qzble
