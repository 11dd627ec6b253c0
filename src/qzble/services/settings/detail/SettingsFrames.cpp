#include "qzble/services/settings/detail/SettingsFrames.hpp"

#include <algorithm>
#include <string>

#include "qzble/model/QZBLEError.hpp"

namespace qzble::settings_detail {

void refuse(std::string_view what, std::string_view detail) {
    throw QZBLEError::protocolInvalidMessage(std::string(what) + " " + std::string(detail));
}

Bytes buildFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload) {
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF) refuse("frame payload", "too long: " + std::to_string(payload.size()) + " bytes");
    Bytes out;
    out.reserve(payload.size() + 5);
    out.push_back(header);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(channel);
    out.push_back(command);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

BLECommand command(Bytes data, bool expectsResponse, std::optional<std::uint8_t> expectedHeader,
                   std::optional<std::uint8_t> expectedCommand) {
    return BLECommand{std::move(data), false,           expectsResponse,
                      expectedHeader,  expectedCommand, kCommandTimeout};
}

BLECommand legacySetter(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kStandardHeader, kLegacyChannel, cmd, payload), false, std::nullopt, cmd);
}

BLECommand legacyQuery(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kStandardHeader, kLegacyChannel, cmd, payload), true, std::nullopt, cmd);
}

BLECommand settingsFrame(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kExtendedHeader, kLegacyChannel, cmd, payload), false, kExtendedHeader,
                   std::nullopt);
}

BLECommand featureFrame(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kExtendedHeader, kFeatureChannel, cmd, payload), false, kExtendedHeader,
                   std::nullopt);
}

void executeInOrder(BLECommandExecutor& executor, const std::vector<BLECommand>& commands) {
    for (const auto& command : commands) (void)executor.execute(command);
}

std::uint8_t clampedByte(std::int64_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

std::uint8_t strictByte(std::int64_t value, std::string_view what) {
    if (value < 0 || value > 0xFF) refuse(what, "out of range 0-255: " + std::to_string(value));
    return static_cast<std::uint8_t>(value);
}

std::uint16_t strictU16(std::int64_t value, std::string_view what) {
    if (value < 0 || value > 0xFFFF) refuse(what, "out of range 0-65535: " + std::to_string(value));
    return static_cast<std::uint16_t>(value);
}

}  // namespace qzble::settings_detail
