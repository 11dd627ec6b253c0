#pragma once

#include <mutex>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble::testing {

/// The commands an executor double was given, in order; read safely while another thread
/// executes. The doubles derive from it next to `BLECommandExecutor`.
class CommandRecord {
  public:
    std::vector<BLECommand> commands() const {
        std::lock_guard lock(recordMutex_);
        return commands_;
    }
    /// Each command's frame, in order.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> out;
        for (const auto& command : commands()) out.push_back(command.data);
        return out;
    }

  protected:
    void record(const BLECommand& command) {
        std::lock_guard lock(recordMutex_);
        commands_.push_back(command);
    }

  private:
    mutable std::mutex recordMutex_;
    std::vector<BLECommand> commands_;
};

}  // namespace qzble::testing
