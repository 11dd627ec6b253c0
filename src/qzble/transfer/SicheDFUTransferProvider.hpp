#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/transfer/SicheDFUPackageInfo.hpp"

namespace qzble {

struct SicheDFUTransferRequest {
    QZBLESessionID sessionID;
    std::optional<std::string> deviceIdentifier;
    std::string path;  // the unpacked package directory
    std::optional<std::string> deviceName;
    std::optional<std::int64_t> deviceType;
    std::optional<SicheDFUPackageInfo> packageInfo;
    friend bool operator==(const SicheDFUTransferRequest&, const SicheDFUTransferRequest&) = default;
};

struct SicheDFUTransferProgress {
    std::int64_t percent = 0;
    friend bool operator==(const SicheDFUTransferProgress&, const SicheDFUTransferProgress&) = default;
};

/// Host-supplied SiChe firmware-update engine. Success is a normal end after a value of 100
/// percent or more; ending the stream from the consumer side is the only signal to stop.
class SicheDFUTransferProvider {
  public:
    virtual ~SicheDFUTransferProvider() = default;
    virtual async::AsyncThrowingStream<SicheDFUTransferProgress> startDFU(
        const SicheDFUTransferRequest& request) = 0;
};

}  // namespace qzble
