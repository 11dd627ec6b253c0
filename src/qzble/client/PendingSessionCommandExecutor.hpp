#pragma once

#include <optional>

#include "qzble/link/BLECommandExecutor.hpp"

namespace qzble {

/// The executor of a placeholder session while its device is still connecting: every command and
/// every raw write fails at once with `QZBLEError::disconnectedDuringCommand()`, and nothing
/// reaches the link. Stateless.
class PendingSessionCommandExecutor final : public BLECommandExecutor {
  public:
    std::optional<Bytes> execute(const BLECommand& command) override;
    void writeRaw(const Bytes& data) override;
};

}  // namespace qzble
