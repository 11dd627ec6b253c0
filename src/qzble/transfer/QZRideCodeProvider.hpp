#pragma once

#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

struct QZRideCodeRequest {
    QZBLEDeviceInfo device;
    std::optional<std::string> serviceUUID;
    std::optional<std::string> readUUID;
    std::optional<std::string> writeUUID;
    friend bool operator==(const QZRideCodeRequest&, const QZRideCodeRequest&) = default;
};

/// The host's ride-code flow; held in the configuration for the host's own use.
class QZRideCodeProvider {
  public:
    virtual ~QZRideCodeProvider() = default;
    virtual async::AsyncThrowingStream<QZVendorProgress> startRideCodeFlow(
        const QZRideCodeRequest& request) = 0;
    /// Blocks until done.
    virtual void stopRideCodeFlow(const QZBLEDeviceInfo& device) = 0;
};

}  // namespace qzble
