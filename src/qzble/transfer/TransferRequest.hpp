#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

/// One file job for a session's transfer engine: what travels, on which route, from which file.
struct TransferRequest {
    std::string taskID;
    QZBLESessionID sessionID;
    QZTransferKind kind;
    QZTransferAdapterKind adapter;
    std::string path;
    std::int64_t totalBytes;
    std::optional<std::string> remoteFileName;
    std::optional<std::string> remoteFileDescription;
    std::optional<std::uint8_t> remoteFileType;
    std::int64_t fileCount;
    bool announceFileCount;
    std::optional<std::int64_t> declaredFileSize;
    std::optional<std::string> deviceName;
    std::optional<std::int64_t> deviceType;

    friend bool operator==(const TransferRequest&, const TransferRequest&) = default;
};

}  // namespace qzble
