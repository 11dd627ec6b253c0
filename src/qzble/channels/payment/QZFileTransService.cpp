/*
 * Forwards route registration and outbound sends to the shared coordinator and wraps a freshly
 * acquired channel lease in a session lease; it keeps no state of its own.
 */
#include "qzble/channels/payment/QZFileTransService.hpp"

#include "qzble/channels/payment/QZFileTransSessionLease.hpp"
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"

namespace qzble {

std::shared_ptr<QZFileTransRouteRegistration> QZFileTransService::registerInboundRoute(
    const QZFileTransRoute& route, RouteHandler handler) {
    return coordinator_->registerRoute(route, std::move(handler));
}

void QZFileTransService::send(const QZFileTransSendRequest& request) {
    coordinator_->send(request);
}

std::shared_ptr<QZFileTransSessionLease> QZFileTransService::acquireSessionLease() {
    // Each call acquires a new channel lease; if the acquirer throws, no session lease is created.
    return std::make_shared<QZFileTransSessionLease>(acquireChannelLease_());
}

}  // namespace qzble
