/*
 * Builds the three frames the phone sends during a sport session shown on the device, and executes
 * each one alone through the shared executor. The static builders work without a service instance,
 * and the instance methods only build a frame and execute it. Every frame is made through awaited,
 * so each call waits for the device's answer.
 */
#include "qzble/services/settings/SportService.hpp"

#include <algorithm>

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {

constexpr std::uint8_t kSessionState = 0xE1;
constexpr std::uint8_t kSwitchResponse = 0xE9;
constexpr std::uint8_t kData = 0xEA;
// The longest time that the one-byte hour field plus the minute and second bytes can show: 921599
// seconds, or 255:59:59.
constexpr std::uint32_t kLargestShownDuration = 255 * 3600 + 59 * 60 + 59;

// Matched by the frame's own header and command byte.
BLECommand awaited(Bytes data) {
    return command(std::move(data), true, std::nullopt, std::nullopt);
}

// Big-endian, high byte first: 0x1234 gives 12 34. The casts drop any bits above the low 16.
void appendU16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

SportService::SportService(std::shared_ptr<BLECommandExecutor> executor) : executor_(std::move(executor)) {}

BLECommand SportService::sessionStateCommand(QZSportSessionState state, std::uint16_t sportType) {
    Bytes payload{kLegacyMarker, rawValue(state)};
    appendU16(payload, sportType);
    return awaited(buildFrame(kStandardHeader, kSystemChannel, kSessionState, payload));
}

BLECommand SportService::switchResponseCommand(QZSportSwitchResponse response) {
    return awaited(buildFrame(kStandardHeader, kSystemChannel, kSwitchResponse, Bytes{rawValue(response)}));
}

BLECommand SportService::dataCommand(const QZSportSessionData& data) {
    // Steps per minute, computed from the real duration. The product is widened to 64 bits so
    // steps * 60 cannot overflow, and the result is capped at 0xFFFF. For example, 1200 steps over
    // 600 s give 120, and a zero duration gives 0 instead of dividing by zero.
    const std::uint32_t cadence = data.durationSeconds == 0
                                      ? 0
                                      : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                            std::uint64_t{data.steps} * 60 / data.durationSeconds, 0xFFFF));
    const std::uint32_t distance = data.distanceMeters;
    const std::uint32_t shown = std::min(data.durationSeconds, kLargestShownDuration);
    Bytes payload{kLegacyMarker};
    appendU16(payload, data.calories);
    appendU16(payload, data.steps);
    appendU16(payload, cadence);
    // Whole kilometres, then tens of metres: 12345 m gives 12 and 34. From 255000 m on, the first
    // byte stays 255 while the second still takes the remainder.
    payload.push_back(static_cast<std::uint8_t>(distance < 255000 ? distance / 1000 : 255));
    payload.push_back(static_cast<std::uint8_t>(distance % 1000 / 10));
    appendU16(payload, data.paceSecondsPerKm);
    // Hours, minutes and seconds of the capped duration: 3725 s gives 1, 2 and 5.
    payload.push_back(static_cast<std::uint8_t>(shown / 3600));
    payload.push_back(static_cast<std::uint8_t>(shown % 3600 / 60));
    payload.push_back(static_cast<std::uint8_t>(shown % 60));
    return awaited(buildFrame(kStandardHeader, kSystemChannel, kData, payload));
}

void SportService::setSessionState(QZSportSessionState state, std::uint16_t sportType) {
    executor_->execute(sessionStateCommand(state, sportType));
}

void SportService::respondToDeviceSwitch(QZSportSwitchResponse response) {
    executor_->execute(switchResponseCommand(response));
}

void SportService::sendData(const QZSportSessionData& data) {
    executor_->execute(dataCommand(data));
}

}  // namespace qzble
