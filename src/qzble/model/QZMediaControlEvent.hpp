#pragma once

#include <cstdint>
#include <optional>

namespace qzble {

// The enumerators carry the byte the device uses for each case in its media-control frames.

enum class QZMediaControlType : std::uint8_t { photo = 0, video = 1, audio = 2 };
enum class QZMediaControlAction : std::uint8_t { stop = 0, start = 1 };
/// `response` answers a request of the phone; `report` is a notice the device sends on its own.
enum class QZMediaControlMessageType : std::uint8_t { response = 0, report = 1 };
enum class QZMediaControlResult : std::uint8_t { success = 0, failure = 1 };

constexpr std::uint8_t rawValue(QZMediaControlType value) {
    return static_cast<std::uint8_t>(value);
}
constexpr std::uint8_t rawValue(QZMediaControlAction value) {
    return static_cast<std::uint8_t>(value);
}
constexpr std::uint8_t rawValue(QZMediaControlMessageType value) {
    return static_cast<std::uint8_t>(value);
}
constexpr std::uint8_t rawValue(QZMediaControlResult value) {
    return static_cast<std::uint8_t>(value);
}

std::optional<QZMediaControlType> fromRawQZMediaControlType(std::uint8_t raw);
std::optional<QZMediaControlAction> fromRawQZMediaControlAction(std::uint8_t raw);
std::optional<QZMediaControlMessageType> fromRawQZMediaControlMessageType(std::uint8_t raw);
std::optional<QZMediaControlResult> fromRawQZMediaControlResult(std::uint8_t raw);

/// Why the device refused a media-control request: a known reason, or an unknown one that keeps
/// the device's code. An unknown reason never equals a known one, even with the same code.
class QZMediaControlFailureReason {
  public:
    enum class Kind : std::uint8_t {
        audioRecordingBusy,
        videoRecordingBusy,
        lowBattery,
        cameraOrHallDisabled,
        cameraError,
        wifiConnectedOrTransferring,
        storageFull,
        unknown,
    };

    static QZMediaControlFailureReason audioRecordingBusy() { return {Kind::audioRecordingBusy, 1}; }
    static QZMediaControlFailureReason videoRecordingBusy() { return {Kind::videoRecordingBusy, 2}; }
    static QZMediaControlFailureReason lowBattery() { return {Kind::lowBattery, 4}; }
    static QZMediaControlFailureReason cameraOrHallDisabled() { return {Kind::cameraOrHallDisabled, 5}; }
    static QZMediaControlFailureReason cameraError() { return {Kind::cameraError, 6}; }
    static QZMediaControlFailureReason wifiConnectedOrTransferring() {
        return {Kind::wifiConnectedOrTransferring, 8};
    }
    static QZMediaControlFailureReason storageFull() { return {Kind::storageFull, 10}; }
    static QZMediaControlFailureReason unknown(std::int64_t rawValue) { return {Kind::unknown, rawValue}; }

    /// The device's reason code: the named reasons for their codes, `unknown` for every other code.
    static QZMediaControlFailureReason fromCode(std::int64_t code);

    Kind kind() const { return kind_; }
    std::int64_t rawValue() const { return rawValue_; }

    friend bool operator==(const QZMediaControlFailureReason&, const QZMediaControlFailureReason&) = default;

  private:
    QZMediaControlFailureReason(Kind kind, std::int64_t rawValue) : kind_(kind), rawValue_(rawValue) {}

    Kind kind_;
    std::int64_t rawValue_;
};

/// The device's answer to a media-control request, or a report of an action it took on its own.
struct QZMediaControlEvent {
    QZMediaControlMessageType messageType = QZMediaControlMessageType::response;
    QZMediaControlType type = QZMediaControlType::photo;
    QZMediaControlAction action = QZMediaControlAction::stop;
    QZMediaControlResult result = QZMediaControlResult::success;
    /// Present only when `result` is `failure`.
    std::optional<QZMediaControlFailureReason> failureReason;
    /// The reason byte as the device sent it, also on success.
    std::int64_t rawReason = 0;

    friend bool operator==(const QZMediaControlEvent&, const QZMediaControlEvent&) = default;
};

/// The device's current recording state; an absent flag is unknown, which differs from false.
struct QZMediaControlState {
    std::optional<bool> videoRecording;
    std::optional<bool> audioRecording;

    friend bool operator==(const QZMediaControlState&, const QZMediaControlState&) = default;
};

}  // namespace qzble
