/*
 * Converts raw bytes from media-control frames into the typed enumerations and failure reasons.
 * Each fromRaw function accepts only bytes from zero up to its highest enumerator, which depends
 * on the enumerators being numbered without gaps.
 */
#include "qzble/model/QZMediaControlEvent.hpp"

namespace qzble {

std::optional<QZMediaControlType> fromRawQZMediaControlType(std::uint8_t raw) {
    // For example 2 becomes audio, while 3 gives no value.
    if (raw > rawValue(QZMediaControlType::audio)) return std::nullopt;
    return static_cast<QZMediaControlType>(raw);
}

std::optional<QZMediaControlAction> fromRawQZMediaControlAction(std::uint8_t raw) {
    if (raw > rawValue(QZMediaControlAction::start)) return std::nullopt;
    return static_cast<QZMediaControlAction>(raw);
}

std::optional<QZMediaControlMessageType> fromRawQZMediaControlMessageType(std::uint8_t raw) {
    if (raw > rawValue(QZMediaControlMessageType::report)) return std::nullopt;
    return static_cast<QZMediaControlMessageType>(raw);
}

std::optional<QZMediaControlResult> fromRawQZMediaControlResult(std::uint8_t raw) {
    if (raw > rawValue(QZMediaControlResult::failure)) return std::nullopt;
    return static_cast<QZMediaControlResult>(raw);
}

// Codes 3, 7 and 9 have no named reason and fall to unknown, which keeps the code. fromCode(4)
// equals lowBattery(), but unknown(4) does not, because the kinds differ.
QZMediaControlFailureReason QZMediaControlFailureReason::fromCode(std::int64_t code) {
    switch (code) {
        case 1:
            return audioRecordingBusy();
        case 2:
            return videoRecordingBusy();
        case 4:
            return lowBattery();
        case 5:
            return cameraOrHallDisabled();
        case 6:
            return cameraError();
        case 8:
            return wifiConnectedOrTransferring();
        case 10:
            return storageFull();
        default:
            return unknown(code);
    }
}

}  // namespace qzble
