#pragma once

#include <memory>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/payment/QZPayCodeControlRequest.hpp"

namespace qzble {

class QZPaymentTransportCoordinator;

/// The device's pay-code control requests, as the host reads them, and the host's answers.
/// The stream keeps the newest 16 unread requests and ends when the session disconnects.
class QZPayCodeControlService {
  public:
    QZPayCodeControlService(async::AsyncStream<QZPayCodeControlRequest> requests,
                            std::shared_ptr<QZPaymentTransportCoordinator> coordinator)
        : requests_(std::move(requests)), coordinator_(std::move(coordinator)) {}

    /// The one request stream; several readers share its elements, each request going to one.
    async::AsyncStream<QZPayCodeControlRequest>& requests() { return requests_; }

    /// Writes EA 00 04 00 23 OP ST. Throws `disconnectedDuringCommand`, `invalidToken` (a token
    /// answers once, and only for its own operation) or the write's failure.
    void respond(const QZPayCodeControlRequest& request, QZPayCodeControlResult result);
    /// Writes EA 00 04 00 23 03 ST for a delivered file; same failures.
    void respondToFileWrite(const std::string& deliveryToken, QZPayCodeControlResult result);

    const std::shared_ptr<QZPaymentTransportCoordinator>& coordinator() const { return coordinator_; }

  private:
    async::AsyncStream<QZPayCodeControlRequest> requests_;
    std::shared_ptr<QZPaymentTransportCoordinator> coordinator_;
};

}  // namespace qzble
