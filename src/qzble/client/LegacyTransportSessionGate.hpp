#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "qzble/support/UUID.hpp"

namespace qzble {

class TransportCompletionLease;

/// Admits one connect at a time, for the whole client, through a transport that only offers the
/// plain connect (it hands out no transport sessions and so cannot tell two connections apart).
/// It refuses rather than queues. Any thread may call it; the lock is held only to read or change
/// the one entry.
class LegacyTransportSessionGate : public std::enable_shared_from_this<LegacyTransportSessionGate> {
  public:
    static std::shared_ptr<LegacyTransportSessionGate> make() {
        return std::shared_ptr<LegacyTransportSessionGate>(new LegacyTransportSessionGate());
    }
    LegacyTransportSessionGate(const LegacyTransportSessionGate&) = delete;
    LegacyTransportSessionGate& operator=(const LegacyTransportSessionGate&) = delete;

    /// Records the connect of attempt `operation` to `deviceID` and returns the lease that leaves
    /// again. Throws `QZBLEError::unsupported()` while any connect holds the gate.
    std::shared_ptr<TransportCompletionLease> enter(const UUID& deviceID, const UUID& operation);
    /// Frees the gate only when that very pair holds it.
    void leave(const UUID& deviceID, const UUID& operation);

    bool isHeld() const;

  private:
    LegacyTransportSessionGate() = default;

    struct Entry {
        UUID deviceID;
        UUID operation;
    };

    mutable std::mutex mutex_;
    std::optional<Entry> active_;
};

}  // namespace qzble
