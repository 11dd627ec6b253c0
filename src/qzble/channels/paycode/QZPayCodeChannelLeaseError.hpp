/*
 * Defines the lease error as an exception that carries one of three kinds and is built only
 * through the named factories. Equality and hashing both go by the kind alone, so errors compare
 * by kind and can serve as keys.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace qzble {

/// Failures of pay-code channel leases. `what()` is the case's name.
class QZPayCodeChannelLeaseError : public std::exception {
  public:
    enum class Kind : std::uint8_t { channelInUse, transportUnavailable, sessionDisconnected };

    static QZPayCodeChannelLeaseError channelInUse() {
        return QZPayCodeChannelLeaseError(Kind::channelInUse);
    }
    static QZPayCodeChannelLeaseError transportUnavailable() {
        return QZPayCodeChannelLeaseError(Kind::transportUnavailable);
    }
    static QZPayCodeChannelLeaseError sessionDisconnected() {
        return QZPayCodeChannelLeaseError(Kind::sessionDisconnected);
    }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const QZPayCodeChannelLeaseError& a, const QZPayCodeChannelLeaseError& b) {
        return a.kind_ == b.kind_;
    }

  private:
    // The constructor is private, so every error comes from one of the factories.
    explicit QZPayCodeChannelLeaseError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

}  // namespace qzble

template <>
struct std::hash<qzble::QZPayCodeChannelLeaseError> {
    std::size_t operator()(const qzble::QZPayCodeChannelLeaseError& error) const noexcept {
        // The kind's underlying value is the hash, which fits equality by kind.
        return static_cast<std::size_t>(error.kind());
    }
};
