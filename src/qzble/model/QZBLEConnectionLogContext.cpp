#include "qzble/model/QZBLEConnectionLogContext.hpp"

#include <utility>

#include "qzble/async/Clock.hpp"
#include "qzble/link/ConnectionToken.hpp"

namespace qzble {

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
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(async::wallNow() - startedAt).count();
    piece("elapsedMs=" + std::to_string(elapsed < 0 ? 0 : elapsed));
    if (errorCode) piece("errorCode=" + *errorCode);
    if (detail && !detail->empty()) piece(*detail);
    return line;
}

}  // namespace qzble
