#pragma once

#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/payment/QZPayCodeControlRequest.hpp"

namespace qzble {

class QZPaymentTransportCoordinator;

/// The device's pay-code control requests, as the host reads them (the newest 16 unread are
/// kept). Answering a request is not built yet.
class QZPayCodeControlService {
  public:
    QZPayCodeControlService(async::AsyncStream<QZPayCodeControlRequest> requests,
                            std::shared_ptr<QZPaymentTransportCoordinator> coordinator)
        : requests_(std::move(requests)), coordinator_(std::move(coordinator)) {}

    /// The one request stream; several readers share its elements.
    async::AsyncStream<QZPayCodeControlRequest>& requests() { return requests_; }
    const std::shared_ptr<QZPaymentTransportCoordinator>& coordinator() const { return coordinator_; }

  private:
    async::AsyncStream<QZPayCodeControlRequest> requests_;
    std::shared_ptr<QZPaymentTransportCoordinator> coordinator_;
};

}  // namespace qzble
