#pragma once

#include <filesystem>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/transfer/QZDialStyle.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

struct QZDialInstallRequest {
    QZBLEDeviceInfo device;
    std::filesystem::path packageURL;
    QZDialStyle style = QZDialStyle::market;
    friend bool operator==(const QZDialInstallRequest&, const QZDialInstallRequest&) = default;
};

/// The host's vendor watch-face installer; held in the configuration for the host's own use.
class QZDialInstallProvider {
  public:
    virtual ~QZDialInstallProvider() = default;
    virtual async::AsyncThrowingStream<QZVendorProgress> installDial(const QZDialInstallRequest& request) = 0;
    /// Blocks until done.
    virtual void cancelDialInstall(const QZBLEDeviceInfo& device) = 0;
};

}  // namespace qzble
