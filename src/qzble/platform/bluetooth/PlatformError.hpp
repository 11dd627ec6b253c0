#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace qzble::platform {

/// Domain of the Bluetooth stack's own errors (connection lost, connection failed, ...).
inline constexpr const char* kBluetoothErrorDomain = "CBErrorDomain";
/// Domain of the errors a peripheral answers on the attribute protocol (write refused, ...).
inline constexpr const char* kAttributeErrorDomain = "CBATTErrorDomain";

/// An error the Bluetooth platform reports: a domain, a numeric code within it, and a readable
/// description (`what()`). The platform hands errors over as `std::exception_ptr` (null for "no
/// error"), because a backend may pass on any error; this is the one it normally raises.
class PlatformError : public std::exception {
  public:
    PlatformError(std::string domain, std::int64_t code, std::string localizedDescription);

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const PlatformError& a, const PlatformError& b) {
        return a.domain_ == b.domain_ && a.code_ == b.code_ && a.description_ == b.description_;
    }

  private:
    std::string domain_;
    std::int64_t code_;
    std::string description_;
};

/// A `PlatformError` ready to be handed over.
[[nodiscard]] std::exception_ptr makePlatformError(std::string domain, std::int64_t code,
                                                   std::string description);

/// The `PlatformError` held by `error`, or nothing when it is null or holds another type.
[[nodiscard]] std::optional<PlatformError> platformErrorOf(const std::exception_ptr& error);

/// The readable text of any error: `what()` of a std::exception, "unknown error" for anything
/// else, "" for null.
[[nodiscard]] std::string errorDescription(const std::exception_ptr& error);

}  // namespace qzble::platform
