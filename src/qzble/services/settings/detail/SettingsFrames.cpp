/*
 * Builds the settings and feature frames as `BLECommand`s that share one timeout. `buildFrame`
 * checks the payload size and encodes the frame. The four wrappers differ only in header, channel,
 * whether an answer is awaited, and which header or command byte an answer must match.
 * `executeInOrder` sends a prepared list one command at a time.
 */
#include "qzble/services/settings/detail/SettingsFrames.hpp"

#include <string>

namespace qzble::settings_detail {

Bytes buildFrame(std::uint8_t header, std::uint8_t channel, std::uint8_t command, ByteView payload) {
    // The size is checked before encoding, so the codec never gets a payload longer than
    // `frame::kMaxPayload`; `refuse` reports the actual length.
    if (payload.size() > frame::kMaxPayload)
        refuse("frame payload", "too long: " + std::to_string(payload.size()) + " bytes");
    return frame::encodeFrame(header, channel, command, payload);
}

BLECommand command(Bytes data, bool expectsResponse, std::optional<std::uint8_t> expectedHeader,
                   std::optional<std::uint8_t> expectedCommand) {
    // Every settings command gets the same `kCommandTimeout` of 5.0.
    return BLECommand{std::move(data), false,           expectsResponse,
                      expectedHeader,  expectedCommand, kCommandTimeout};
}

BLECommand legacySetter(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kStandardHeader, kSystemChannel, cmd, payload), false, std::nullopt, cmd);
}

BLECommand legacyQuery(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kStandardHeader, kSystemChannel, cmd, payload), true, std::nullopt, cmd);
}

BLECommand settingsFrame(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kExtendedHeader, kSystemChannel, cmd, payload), false, kExtendedHeader,
                   std::nullopt);
}

BLECommand featureFrame(std::uint8_t cmd, ByteView payload) {
    return command(buildFrame(kExtendedHeader, kFeatureChannel, cmd, payload), false, kExtendedHeader,
                   std::nullopt);
}

void executeInOrder(BLECommandExecutor& executor, const std::vector<BLECommand>& commands) {
    // Each result is dropped; a throwing `execute` leaves the loop, so later commands are not
    // sent.
    for (const auto& command : commands) (void)executor.execute(command);
}

}  // namespace qzble::settings_detail
