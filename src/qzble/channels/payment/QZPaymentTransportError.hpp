/*
 * An exception carrying one of three refusal codes. Instances are made only through the static
 * factories, because the constructor is private. Two errors compare equal exactly when their codes
 * match, so callers and tests can match refusals by value.
 */
#pragma once

#include <cstdint>
#include <exception>

namespace qzble {

/// Refusals of the payment transport's route registration and answers.
class QZPaymentTransportError : public std::exception {
  public:
    // Each code is one byte, and what() maps each one to its own message.
    enum class Code : std::uint8_t { emptyRoute, conflictingRoute, invalidToken };

    static QZPaymentTransportError emptyRoute() { return QZPaymentTransportError(Code::emptyRoute); }
    static QZPaymentTransportError conflictingRoute() {
        return QZPaymentTransportError(Code::conflictingRoute);
    }
    static QZPaymentTransportError invalidToken() { return QZPaymentTransportError(Code::invalidToken); }

    Code code() const noexcept { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const QZPaymentTransportError& a, const QZPaymentTransportError& b) {
        return a.code_ == b.code_;
    }

  private:
    explicit QZPaymentTransportError(Code code) : code_(code) {}
    Code code_;
};

}  // namespace qzble
