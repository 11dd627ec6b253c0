#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/model/QZBLELogger.hpp"

namespace qzble {

/// The executor services hold: refuses every command once its session is closed or the
/// transport no longer holds the link, writes one traffic line per command that passes, and
/// forwards to the executor that really sends. Holds no mutable state; copies are independent.
class QZSessionCommandExecutor final : public BLECommandExecutor {
  public:
    QZSessionCommandExecutor(std::shared_ptr<BLECommandExecutor> base,
                             std::shared_ptr<QZSessionCommandGate> gate,
                             std::function<bool()> isTransportActive, std::shared_ptr<QZBLELogger> logger,
                             bool logsTraffic);

    /// Throws `QZBLEError::disconnectedDuringCommand()` before anything is written or logged when
    /// the gate is closed or the transport is gone; otherwise `base`'s result or error, unchanged.
    std::optional<Bytes> execute(const BLECommand& command) override;
    void writeRaw(const Bytes& data) override;

    /// One "Ble_Order" debug line: "write " + description + " >>>>>> " + the bytes.
    void logTraffic(const std::string& description, ByteView data) const;

    std::shared_ptr<BLECommandExecutor> base;
    std::shared_ptr<QZSessionCommandGate> gate;
    std::function<bool()> isTransportActive;
    std::shared_ptr<QZBLELogger> logger;
    bool logsTraffic;

  private:
    void checkOpen() const;
};

}  // namespace qzble
