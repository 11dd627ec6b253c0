#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzble {

/// What the device asks of the phone's payment-code feature.
enum class QZPayCodeControlOperation : std::uint8_t { connect = 0x01, close = 0x02, read = 0x04 };

inline std::uint8_t rawValue(QZPayCodeControlOperation operation) {
    return static_cast<std::uint8_t>(operation);
}

/// The host's answer to a control request or a delivered file.
enum class QZPayCodeControlResult : std::uint8_t { success = 0x01, failure = 0xFF };

/// The status byte of a reply.
inline std::uint8_t rawValue(QZPayCodeControlResult result) {
    return static_cast<std::uint8_t>(result);
}

/// One control request of the device; the host hands it back whole when it answers.
struct QZPayCodeControlRequest {
    QZPayCodeControlOperation operation = QZPayCodeControlOperation::connect;
    /// A fresh random UUID in upper-case text, one per request.
    std::string token;
    friend bool operator==(const QZPayCodeControlRequest&, const QZPayCodeControlRequest&) = default;
};

}  // namespace qzble
