/*
 * Passes the host's answers to control requests and delivered files straight to the coordinator,
 * which checks the token and writes the reply frame.
 */
#include "qzble/channels/payment/QZPayCodeControlService.hpp"

#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"

namespace qzble {

void QZPayCodeControlService::respond(const QZPayCodeControlRequest& request, QZPayCodeControlResult result) {
    coordinator_->respond(request, result);
}

void QZPayCodeControlService::respondToFileWrite(const std::string& deliveryToken,
                                                 QZPayCodeControlResult result) {
    coordinator_->respondToFileWrite(deliveryToken, result);
}

}  // namespace qzble
