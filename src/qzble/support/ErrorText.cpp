/*
 * Rethrows the stored error only to read what(); null and non-standard errors fall through to the
 * fallback text.
 */
#include "qzble/support/ErrorText.hpp"

namespace qzble {

std::string describeError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace qzble
