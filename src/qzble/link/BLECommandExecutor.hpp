#pragma once

#include <optional>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// What every service sends its commands through. Both operations block the calling task until
/// they are done and may throw.
class BLECommandExecutor {
  public:
    virtual ~BLECommandExecutor() = default;

    /// Sends one command; returns the device's response for a command that expects one,
    /// nothing otherwise.
    virtual std::optional<Bytes> execute(const BLECommand& command) = 0;

    /// Writes the bytes as they are: no framing, packetizing or response matching.
    virtual void writeRaw(const Bytes& data) = 0;
};

}  // namespace qzble
