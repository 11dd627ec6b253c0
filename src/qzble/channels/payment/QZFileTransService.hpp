#pragma once

#include <functional>
#include <memory>

namespace qzble {

class QZPaymentTransportCoordinator;
class FileTransChannelLease;

/// The host's side of payment file routes over the file-trans channel. Routes and file delivery
/// are not built yet.
class QZFileTransService {
  public:
    using AcquireChannelLease = std::function<std::shared_ptr<FileTransChannelLease>()>;

    QZFileTransService(std::shared_ptr<QZPaymentTransportCoordinator> coordinator,
                       AcquireChannelLease acquireChannelLease)
        : coordinator_(std::move(coordinator)), acquireChannelLease_(std::move(acquireChannelLease)) {}

    const std::shared_ptr<QZPaymentTransportCoordinator>& coordinator() const { return coordinator_; }
    const AcquireChannelLease& acquireChannelLease() const { return acquireChannelLease_; }

  private:
    std::shared_ptr<QZPaymentTransportCoordinator> coordinator_;
    AcquireChannelLease acquireChannelLease_;
};

}  // namespace qzble
