#pragma once

#include <memory>

namespace qzble {

class QZBLESession;

/// The host's resolver, run once after the connection handshake of each new session.
class QZDeviceIdentityResolver {
  public:
    virtual ~QZDeviceIdentityResolver() = default;

    /// Blocks until done; may throw.
    virtual void resolveIdentity(const std::shared_ptr<QZBLESession>& session) = 0;
};

}  // namespace qzble
