#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

/// SiChe watch-face file types (there are none for 1 and 2).
namespace SicheWatchfaceFileType {
inline constexpr std::int64_t dialplate = 0;
inline constexpr std::int64_t custom = 3;
inline constexpr std::int64_t backgroundMusic = 4;
inline constexpr std::int64_t javascript = 5;
}  // namespace SicheWatchfaceFileType

struct SicheWatchfaceTransferRequest {
    QZBLESessionID sessionID;
    std::optional<std::string> deviceIdentifier;
    std::int64_t fileType = SicheWatchfaceFileType::dialplate;
    std::string filePath;
    std::int64_t totalBytes = 0;
    bool withByteAlign = false;
    bool highSpeedMode = false;
    friend bool operator==(const SicheWatchfaceTransferRequest&,
                           const SicheWatchfaceTransferRequest&) = default;
};

struct SicheWatchfaceTransferProgress {
    std::int64_t current = 0;  // bytes delivered so far
    std::int64_t total = 0;    // the size counted against, when above 0
    friend bool operator==(const SicheWatchfaceTransferProgress&,
                           const SicheWatchfaceTransferProgress&) = default;
};

/// Host-supplied SiChe watch-face and resource transfer engine.
class SicheWatchfaceTransferProvider {
  public:
    virtual ~SicheWatchfaceTransferProvider() = default;
    virtual async::AsyncThrowingStream<SicheWatchfaceTransferProgress> pushWatchface(
        const SicheWatchfaceTransferRequest& request) = 0;
};

}  // namespace qzble
