#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/transfer/QZDialStyle.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

struct QZDialInput {
    std::filesystem::path sourceURL;
    QZDialStyle style = QZDialStyle::market;
    std::optional<std::int64_t> deviceType;
    std::int64_t boardType = 0;
    bool useNewPath = false;
    friend bool operator==(const QZDialInput&, const QZDialInput&) = default;
};

struct QZDialPackageProgress {
    QZVendorOperationStatus status = QZVendorOperationStatus::idle;
    double progress = 0.0;
    std::optional<std::filesystem::path> outputURL;
    std::optional<std::string> message;
    friend bool operator==(const QZDialPackageProgress&, const QZDialPackageProgress&) = default;
};

/// Host-supplied builder of custom watch-face packages. Ending the returned stream from the
/// consumer side is the only signal to stop.
class QZDialPackageProvider {
  public:
    virtual ~QZDialPackageProvider() = default;
    virtual async::AsyncThrowingStream<QZDialPackageProgress> buildDialPackage(const QZDialInput& input) = 0;
};

}  // namespace qzble
