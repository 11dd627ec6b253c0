#include "qzble/features/detail/FeatureInstall.hpp"

#include <charconv>
#include <chrono>

#include "qzble/async/Clock.hpp"

namespace qzble::features {

std::string installTaskID(std::string_view prefix, double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string id(prefix);
    id.append(buffer, result.ptr);
    return id;
}

std::string installTaskID(std::string_view prefix) {
    const std::chrono::duration<double> since1970 = async::wallNow().time_since_epoch();
    return installTaskID(prefix, since1970.count());
}

TransferRequest installRequest(std::string_view prefix, const QZBLESessionID& sessionID, QZTransferKind kind,
                               QZTransferAdapterKind adapter, const std::string& path,
                               std::int64_t totalBytes, std::optional<std::string> remoteFileDescription) {
    return TransferRequest{installTaskID(prefix),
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
