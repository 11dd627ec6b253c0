/*
 * Performs every state move of a connect operation under its mutex, so each check and change
 * happen in one step. A cancel and an admission claim made from different threads therefore each
 * see the other's result.
 */
#include "qzble/link/TransportConnectionOperation.hpp"

namespace qzble {

TransportConnectionOperation::State TransportConnectionOperation::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool TransportConnectionOperation::markCancelled() {
    std::lock_guard lock(mutex_);
    if (!state_.isActive()) return false;
    state_ = State::cancelled();
    return true;
}

void TransportConnectionOperation::markTerminal() {
    std::lock_guard lock(mutex_);
    state_ = State::terminal();
}

bool TransportConnectionOperation::claimAdmission() {
    std::lock_guard lock(mutex_);
    const auto* active = state_.getIfActive();
    // The claim is refused for a cancelled or terminal operation, and for one whose admission was
    // already claimed.
    if (active == nullptr || active->admissionClaimed) return false;
    state_ = State::active(true);
    return true;
}

}  // namespace qzble
