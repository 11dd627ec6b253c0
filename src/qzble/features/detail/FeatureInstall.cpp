/*
 * Gives install transfers a task id and a request. The id text is the prefix followed by a decimal
 * rendering of a time in seconds. The request carries the caller's session, kinds, path, size and
 * remote description, with every other field fixed.
 */
#include "qzble/features/detail/FeatureInstall.hpp"

#include "qzble/support/DecimalText.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble::features {

std::string installTaskID(std::string_view prefix, double seconds) {
    // Concatenated with no separator between the prefix and the number.
    return std::string(prefix) + shortestDecimalText(seconds);
}

TransferRequest installRequest(std::string_view prefix, const QZBLESessionID& sessionID, QZTransferKind kind,
                               QZTransferAdapterKind adapter, const std::string& path,
                               std::int64_t totalBytes, std::optional<std::string> remoteFileDescription) {
    // The id comes from `transferTaskID(prefix)`, not from `installTaskID`. Every field after
    // `totalBytes` except `remoteFileDescription` is fixed: empty optionals, the number 1 and
    // `true`.
    return TransferRequest{transferTaskID(prefix),
                           sessionID,
                           kind,
                           adapter,
                           path,
                           totalBytes,
                           std::nullopt,
                           std::move(remoteFileDescription),
                           std::nullopt,
                           1,
                           true,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
}

}  // namespace qzble::features
