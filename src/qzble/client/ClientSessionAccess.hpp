#pragma once

#include <memory>
#include <optional>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZDeviceCategory.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

class QZBLESession;

/// The few members of a device session that the client's bookkeeping reads or calls. The client
/// supplies the one implementation over the real session; keeping it this narrow lets the stores
/// be built and tested without the session's whole service graph.
class ClientSessionAccess {
  public:
    virtual ~ClientSessionAccess() = default;

    /// The session's ID; never changes during the session's life.
    virtual QZBLESessionID sessionID(const std::shared_ptr<QZBLESession>& session) const = 0;
    /// The platform identifier of the peripheral the session was built for; never changes.
    virtual UUID peripheralID(const std::shared_ptr<QZBLESession>& session) const = 0;
    /// Marks the connection inactive without touching the transport; later calls do nothing.
    virtual void deactivateConnection(const std::shared_ptr<QZBLESession>& session) const = 0;
    /// Ends the session and its connection; does nothing on a session that is no longer active.
    virtual void disconnect(const std::shared_ptr<QZBLESession>& session) const = 0;
    /// The category resolved from the peripheral's advertisement and the current device information.
    virtual std::optional<QZDeviceCategory> deviceCategory(
        const std::shared_ptr<QZBLESession>& session) const = 0;
};

}  // namespace qzble
