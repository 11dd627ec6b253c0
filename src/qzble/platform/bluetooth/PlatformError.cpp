/*
 * Builds PlatformError values wrapped in std::exception_ptr and reads them back. makePlatformError
 * wraps one for handing over, while platformErrorOf and errorDescription rethrow the pointer
 * inside a try block to learn what it holds.
 */
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::platform {

PlatformError::PlatformError(std::string domain, std::int64_t code, std::string localizedDescription)
    : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

std::exception_ptr makePlatformError(std::string domain, std::int64_t code, std::string description) {
    return std::make_exception_ptr(PlatformError(std::move(domain), code, std::move(description)));
}

std::optional<PlatformError> platformErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        // Rethrowing is the standard way to look inside an exception_ptr; a PlatformError comes
        // back as a copy, and any other type gives nothing.
        std::rethrow_exception(error);
    } catch (const PlatformError& platformError) {
        return platformError;
    } catch (...) {
        return std::nullopt;
    }
}

std::string errorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace qzble::platform
