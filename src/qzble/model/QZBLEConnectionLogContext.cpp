/*
 * Builds the per-attempt log identity from a ConnectionToken and renders it as one blank-separated
 * line. The constructor copies session, peripheral and generation from the token. restarted keeps
 * that identity but replaces the purpose and start time. logFields appends key=value pieces and
 * measures elapsed time against async::wallNow through a helper that clamps negative and
 * overflowing differences.
 */
#include "qzble/model/QZBLEConnectionLogContext.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/model/ConnectionToken.hpp"

namespace qzble {

namespace {

// Milliseconds from `start` to `now`, never below 0; a start so far in the past that the
// difference overflows the clock's range saturates instead.
std::int64_t elapsedMilliseconds(std::chrono::system_clock::time_point now,
                                 std::chrono::system_clock::time_point start) {
    using Duration = std::chrono::system_clock::duration;
    Duration::rep difference = 0;
    // The builtin returns true when the exact difference of the raw tick counts does not fit in
    // rep, instead of wrapping silently.
    if (__builtin_sub_overflow(now.time_since_epoch().count(), start.time_since_epoch().count(),
                               &difference)) {
        // On overflow the order of the time points picks the result: a far-past start saturates to
        // the largest tick count, a far-future start to 0.
        difference = now > start ? std::numeric_limits<Duration::rep>::max() : 0;
    }
    // A start in the future or a clock stepped backwards reports 0, never a negative duration.
    if (difference <= 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Duration(difference)).count();
}

}  // namespace

QZBLEConnectionLogContext::QZBLEConnectionLogContext(const ConnectionToken& token,
                                                     std::optional<std::string> mac,
                                                     std::optional<QZConnectionPurpose> purpose,
                                                     std::chrono::system_clock::time_point startedAt)
    : sessionID(token.sessionID),
      mac(mac && !mac->empty() ? std::move(mac) : std::nullopt),
      peripheralID(token.peripheralID),
      generation(token.generation),
      purpose(purpose),
      startedAt(startedAt) {}

QZBLEConnectionLogContext QZBLEConnectionLogContext::restarted(
    std::optional<QZConnectionPurpose> newPurpose, std::chrono::system_clock::time_point at) const {
    QZBLEConnectionLogContext copy = *this;
    copy.purpose = newPurpose;
    copy.startedAt = at;
    return copy;
}

std::string QZBLEConnectionLogContext::logFields(const std::string& message,
                                                 std::optional<std::int64_t> attempt,
                                                 const std::optional<std::string>& errorCode,
                                                 const std::optional<std::string>& detail,
                                                 bool includesGeneration) const {
    std::string line = message;
    // Each piece brings its own leading blank, so fields are separated by exactly one blank, and
    // an empty message makes the line begin with a blank.
    const auto piece = [&line](const std::string& text) {
        line += ' ';
        line += text;
    };
    piece("sessionID=" + sessionID.rawValue());
    piece("peripheralID=" + peripheralID.uuidString());
    if (includesGeneration) piece("generation=" + std::to_string(generation));
    if (mac) piece("mac=" + *mac);
    if (purpose) piece("purpose=" + std::string(toString(*purpose)));
    if (attempt) piece("attempt=" + std::to_string(*attempt));
    // This is measured at each call, so repeated lines of one attempt show growing values.
    piece("elapsedMs=" + std::to_string(elapsedMilliseconds(async::wallNow(), startedAt)));
    if (errorCode) piece("errorCode=" + *errorCode);
    if (detail && !detail->empty()) piece(*detail);
    return line;
}

}  // namespace qzble
