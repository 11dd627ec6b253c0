#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

struct NordicDFUTransferRequest {
    QZBLESessionID sessionID;
    std::string path;  // the firmware package file
    std::optional<std::string> deviceName;
    friend bool operator==(const NordicDFUTransferRequest&, const NordicDFUTransferRequest&) = default;
};

struct NordicDFUTransferProgress {
    std::int64_t percent = 0;
    friend bool operator==(const NordicDFUTransferProgress&, const NordicDFUTransferProgress&) = default;
};

/// Host-supplied Nordic firmware-update engine. Success is a normal end after a value of 100
/// percent or more; ending the stream from the consumer side is the only signal to stop.
class NordicDFUTransferProvider {
  public:
    virtual ~NordicDFUTransferProvider() = default;
    virtual async::AsyncThrowingStream<NordicDFUTransferProgress> startDFU(
        const NordicDFUTransferRequest& request) = 0;
};

}  // namespace qzble
