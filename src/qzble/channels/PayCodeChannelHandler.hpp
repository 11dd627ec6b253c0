#pragma once

#include <cstdint>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The host's driver of the pay-code data channel. Each call blocks until the link operation has
/// finished and throws when it fails.
class PayCodeChannelHandler {
  public:
    virtual ~PayCodeChannelHandler() = default;

    virtual void enable() = 0;
    virtual void disable() = 0;
    /// Writes one frame; `splitNumber` is passed through from the caller unchanged.
    virtual void write(const Bytes& data, std::int64_t splitNumber) = 0;
    /// The session that owned the channel has ended. Hosts that keep no per-session state need
    /// not override it. A throw is caught and dropped.
    virtual void onSessionDisconnected() {}
};

}  // namespace qzble
