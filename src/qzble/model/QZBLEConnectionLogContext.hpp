#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

struct ConnectionToken;

/// The identity of one connection attempt, rendered into every log line about it so that the
/// lines of one attempt can be picked out of the host's log. A value; any thread may use it.
struct QZBLEConnectionLogContext {
    QZBLESessionID sessionID;
    /// The device's MAC as known when the context was made; never an empty text.
    std::optional<std::string> mac;
    /// The platform's identifier of the peripheral.
    UUID peripheralID;
    /// The generation number of the connection.
    std::uint64_t generation = 0;
    /// First connection or reconnection, when known.
    std::optional<QZConnectionPurpose> purpose;
    /// When the attempt (or its restart) began.
    std::chrono::system_clock::time_point startedAt;

    /// Identity from the token; an absent or empty `mac` becomes absent (blanks are kept).
    QZBLEConnectionLogContext(const ConnectionToken& token, std::optional<std::string> mac,
                              std::optional<QZConnectionPurpose> purpose,
                              std::chrono::system_clock::time_point startedAt);

    /// A copy with the same identity and MAC, and a new purpose and start time.
    QZBLEConnectionLogContext restarted(std::optional<QZConnectionPurpose> purpose,
                                        std::chrono::system_clock::time_point at) const;

    /// The whole text of one connection line: the message, "sessionID=", "peripheralID=",
    /// "generation=" (when `includesGeneration`), "mac=", "purpose=", "attempt=" (each when
    /// present), "elapsedMs=" since `startedAt` on the library clock (never below 0),
    /// "errorCode=" (when present) and `detail` (when present and not empty), joined by blanks.
    std::string logFields(const std::string& message, std::optional<std::int64_t> attempt = std::nullopt,
                          const std::optional<std::string>& errorCode = std::nullopt,
                          const std::optional<std::string>& detail = std::nullopt,
                          bool includesGeneration = true) const;

    friend bool operator==(const QZBLEConnectionLogContext&, const QZBLEConnectionLogContext&) = default;
};

}  // namespace qzble
