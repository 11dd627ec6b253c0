#pragma once

namespace qzble {

/// Once-only service preparation of one connection slot: the first connect report finds `started`
/// false, sets it and prepares the peripheral session; later reports for the slot do nothing.
/// Confined to the transport's queue; no lock.
class ConnectionPreparationGate {
  public:
    bool started = false;
};

}  // namespace qzble
