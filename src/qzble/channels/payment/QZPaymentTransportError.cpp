/*
 * Gives each payment transport refusal its fixed message. The returned pointers are string
 * literals with static storage, so they stay valid after the error object is gone.
 */
#include "qzble/channels/payment/QZPaymentTransportError.hpp"

namespace qzble {

const char* QZPaymentTransportError::what() const noexcept {
    switch (code_) {
        case Code::emptyRoute:
            return "payment transport: route without ID or selectors";
        case Code::conflictingRoute:
            return "payment transport: route conflicts with a registered route";
        case Code::invalidToken:
            return "payment transport: unknown or used token";
    }
    // Reached only for a code value outside the three enumerators.
    return "payment transport error";
}

}  // namespace qzble
