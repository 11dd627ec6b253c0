#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

/// What a transfer carries.
enum class QZTransferKind : std::uint8_t {
    dial,
    customDial,
    ota,
    music,
    app,
    gallery,
    avatar,
    navigation,
    ring,
    barrage,
    ebook,
    genericFile,
};

/// The transfer route that carries it.
enum class QZTransferAdapterKind : std::uint8_t { siche, fileTrans, ftp, raw, nordic, zk, normalImage };

enum class QZTransferState : std::uint8_t {
    queued,
    preparing,
    transferring,
    verifying,
    completed,
    failed,
    cancelled,
};

std::string_view toString(QZTransferKind value);
std::optional<QZTransferKind> QZTransferKindFromString(std::string_view text);
std::string_view toString(QZTransferAdapterKind value);
std::optional<QZTransferAdapterKind> QZTransferAdapterKindFromString(std::string_view text);
std::string_view toString(QZTransferState value);
std::optional<QZTransferState> QZTransferStateFromString(std::string_view text);

/// One progress report of one transfer.
struct QZTransferProgress {
    std::string taskID;
    QZBLESessionID sessionID;
    QZTransferKind kind = QZTransferKind::dial;
    QZTransferAdapterKind adapter = QZTransferAdapterKind::siche;
    QZTransferState state = QZTransferState::queued;
    std::int64_t sentBytes = 0;
    std::int64_t totalBytes = 0;
    /// The failure, on failed reports.
    std::optional<QZBLEError> error;

    /// Whole percent sent, truncated, limited to 0...100; 0 while the total is below 1.
    std::int64_t percent() const noexcept;

    friend bool operator==(const QZTransferProgress&, const QZTransferProgress&) = default;
};

}  // namespace qzble
