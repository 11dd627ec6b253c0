/*
 * Declares the input and progress records for a host-supplied avatar package builder, and the
 * abstract provider that turns one input into a throwing stream of progress records. The library
 * supplies no implementation here; the optional fields of a progress record start empty and stay
 * so unless the builder sets them.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/transfer/QZVendorProgress.hpp"

namespace qzble {

struct QZAvatarInput {
    Bytes imageData;
    std::string nickname;
    // Empty means not given, which can be told apart from a value, unlike boardType, whose default
    // of zero cannot.
    std::optional<std::int64_t> deviceType;
    std::int64_t boardType = 0;
    bool useNewAvatarPath = false;
    friend bool operator==(const QZAvatarInput&, const QZAvatarInput&) = default;
};

struct QZAvatarPackageProgress {
    QZVendorOperationStatus status = QZVendorOperationStatus::idle;
    double progress = 0.0;
    std::optional<std::filesystem::path> outputURL;
    std::optional<std::int64_t> avatarCRC;
    std::optional<std::int64_t> totalBytes;
    std::optional<std::string> message;
    friend bool operator==(const QZAvatarPackageProgress&, const QZAvatarPackageProgress&) = default;
};

/// Host-supplied builder of avatar packages. Ending the returned stream from the consumer side is
/// the only signal to stop.
class QZAvatarPackageProvider {
  public:
    virtual ~QZAvatarPackageProvider() = default;
    virtual async::AsyncThrowingStream<QZAvatarPackageProgress> buildAvatarPackage(
        const QZAvatarInput& input) = 0;
};

}  // namespace qzble
