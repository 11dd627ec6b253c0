/*
 * Closes a route handle at most once: the flag flips under the handle's lock, and the
 * unregistering call runs after that lock is released, skipped if the coordinator no longer
 * exists.
 */
#include "qzble/channels/payment/QZFileTransRouteRegistration.hpp"

#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"

namespace qzble {

void QZFileTransRouteRegistration::close() {
    {
        std::lock_guard guard(lock_);
        if (isClosed_) return;
        isClosed_ = true;
    }
    if (auto coordinator = coordinator_.lock()) coordinator->unregisterRoute(routeID_);
}

bool QZFileTransRouteRegistration::isClosed() const {
    std::lock_guard guard(lock_);
    return isClosed_;
}

}  // namespace qzble
