#pragma once

#include <cstdint>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

struct SicheWfServiceFileRequest {
    static constexpr std::int64_t defaultCustomizedFileType = 3;

    QZBLESessionID sessionID;
    std::string deviceIdentifier;
    std::string path;
    std::int64_t fileType = defaultCustomizedFileType;
    std::int64_t index = 0;
    friend bool operator==(const SicheWfServiceFileRequest&, const SicheWfServiceFileRequest&) = default;
};

struct SicheWfServiceFileProgress {
    std::int64_t current = 0;
    std::int64_t total = 0;

    /// Whole percent, truncated and limited to 0...100; 0 while `total` is below 1.
    std::int64_t percent() const noexcept;

    friend bool operator==(const SicheWfServiceFileProgress&, const SicheWfServiceFileProgress&) = default;
};

/// Host-supplied SiChe file-service engine; its stream is handed to the host unchanged.
class SicheWfServiceFileProvider {
  public:
    virtual ~SicheWfServiceFileProvider() = default;
    virtual async::AsyncThrowingStream<SicheWfServiceFileProgress> sendFile(
        const SicheWfServiceFileRequest& request) = 0;
};

}  // namespace qzble
