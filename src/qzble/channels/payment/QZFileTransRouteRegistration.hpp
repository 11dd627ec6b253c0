#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace qzble {

class QZPaymentTransportCoordinator;

/// The host's handle on one registered inbound route. `close()` unregisters the route once;
/// dropping the handle without closing it leaves the route registered until the session ends.
class QZFileTransRouteRegistration {
  public:
    /// Holds the coordinator weakly: the coordinator's table holds the registration.
    QZFileTransRouteRegistration(std::string routeID,
                                 std::weak_ptr<QZPaymentTransportCoordinator> coordinator)
        : routeID_(std::move(routeID)), coordinator_(std::move(coordinator)) {}
    QZFileTransRouteRegistration(const QZFileTransRouteRegistration&) = delete;
    QZFileTransRouteRegistration& operator=(const QZFileTransRouteRegistration&) = delete;

    /// The first call unregisters the route; later and concurrent calls do nothing. Never throws.
    void close();

    const std::string& routeID() const { return routeID_; }
    bool isClosed() const;

  private:
    const std::string routeID_;
    const std::weak_ptr<QZPaymentTransportCoordinator> coordinator_;
    mutable std::mutex lock_;
    bool isClosed_ = false;
};

}  // namespace qzble
