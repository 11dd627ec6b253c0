#pragma once

// The one transfer request every feature install builds: a single announced file on the given
// route, named by a prefix and the time it was asked for.

#include <optional>
#include <string>
#include <string_view>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble::features {

/// The prefix directly followed by `seconds` in its shortest decimal form that reads back to the
/// same value ("music-12.5"); the requests below take the time from `transferTaskID`.
std::string installTaskID(std::string_view prefix, double seconds);

/// One file, announced, with no remote name or type; only the description may be given.
TransferRequest installRequest(std::string_view prefix, const QZBLESessionID& sessionID, QZTransferKind kind,
                               QZTransferAdapterKind adapter, const std::string& path,
                               std::int64_t totalBytes,
                               std::optional<std::string> remoteFileDescription = std::nullopt);

}  // namespace qzble::features
