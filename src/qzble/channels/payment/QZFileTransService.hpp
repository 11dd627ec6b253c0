#pragma once

#include <functional>
#include <memory>

#include "qzble/channels/payment/QZFileTransRoute.hpp"

namespace qzble {

class QZPaymentTransportCoordinator;
class FileTransChannelLease;
class QZFileTransRouteRegistration;
class QZFileTransSessionLease;
struct QZFileTransSendRequest;

/// The host's entry to small-file exchange with the device: inbound routes (answer each delivered
/// file with `QZPayCodeControlService::respondToFileWrite` before the handler returns), outbound
/// files, and a lease that holds the file-trans channel open. Every operation blocks its caller
/// and may be called from any thread.
class QZFileTransService {
  public:
    using AcquireChannelLease = std::function<std::shared_ptr<FileTransChannelLease>()>;
    /// Runs on a task of its own for each delivered file.
    using RouteHandler = std::function<void(const QZReceivedFile&)>;

    QZFileTransService(std::shared_ptr<QZPaymentTransportCoordinator> coordinator,
                       AcquireChannelLease acquireChannelLease)
        : coordinator_(std::move(coordinator)), acquireChannelLease_(std::move(acquireChannelLease)) {}

    /// Throws `disconnectedDuringCommand`, the channel's failure, or a `QZPaymentTransportError`
    /// (`emptyRoute`, `conflictingRoute`).
    std::shared_ptr<QZFileTransRouteRegistration> registerInboundRoute(const QZFileTransRoute& route,
                                                                       RouteHandler handler);
    /// Throws `disconnectedDuringCommand`, the channel's failure, "invalid FileTrans metadata"
    /// (name 1 to 255 UTF-8 bytes, description at most 255, payload not empty) or the transfer's
    /// failure.
    void send(const QZFileTransSendRequest& request);
    /// Throws the channel lease's failure.
    std::shared_ptr<QZFileTransSessionLease> acquireSessionLease();

    const std::shared_ptr<QZPaymentTransportCoordinator>& coordinator() const { return coordinator_; }
    const AcquireChannelLease& acquireChannelLease() const { return acquireChannelLease_; }

  private:
    std::shared_ptr<QZPaymentTransportCoordinator> coordinator_;
    AcquireChannelLease acquireChannelLease_;
};

}  // namespace qzble
