#pragma once

#include <filesystem>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

struct QZOTARequest {
    QZBLEDeviceInfo device;
    std::filesystem::path fileURL;
    bool allowsResume = false;
    friend bool operator==(const QZOTARequest&, const QZOTARequest&) = default;
};

/// The host's vendor firmware-update flow; held in the configuration for the host's own use.
class QZOTAProvider {
  public:
    virtual ~QZOTAProvider() = default;
    virtual async::AsyncThrowingStream<QZVendorProgress> startOTA(const QZOTARequest& request) = 0;
    /// Blocks until done.
    virtual void cancelOTA(const QZBLEDeviceInfo& device) = 0;
};

}  // namespace qzble
