/*
 * Turns host notification requests into device frames and hands them to the shared executor.
 * Switch frames come from the setup builder after the host source number is mapped to the device's
 * number. Pushed texts are framed here under command 0x72 on the system channel. A list of
 * switches goes through executeInOrder, so frames leave in the list's order.
 */
#include "qzble/services/settings/NotificationService.hpp"

#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/NotificationSettings.hpp"
#include "qzble/services/settings/detail/SettingsFrames.hpp"

namespace qzble {

using namespace settings_detail;

namespace {
constexpr std::uint8_t kNotification = 0x72;
constexpr std::uint8_t kMessageKind = 0x02;
// The length field (n + 5) must fit 16 bits.
constexpr std::size_t kMaxMessageBytes = 65530;
}  // namespace

NotificationService::NotificationService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

// Host numbers 29 and 30 trade places and 25 becomes 26; any other number only passes through
// clampedByte. For example, 30 is sent as 29.
std::uint8_t NotificationService::deviceSourceNumber(std::int64_t messageID) {
    switch (messageID) {
        case 25:
            return clampedByte(26);
        case 29:
            return clampedByte(30);
        case 30:
            return clampedByte(29);
        default:
            return clampedByte(messageID);
    }
}

BLECommand NotificationService::messageCommand(std::int64_t messageID, const std::string& title,
                                               const std::string& content) {
    // For title "Hi" and content "Yo" the text is "Hi : Yo " (8 bytes); the limit counts UTF-8
    // bytes, not characters.
    const std::string text = title + " : " + content + " ";
    if (text.size() > kMaxMessageBytes)
        refuse("notification message", "longer than 65530 bytes: " + std::to_string(text.size()));
    // The legacy marker, the device source number and kind 0x02 precede the text, so the example
    // makes an 11-byte payload.
    Bytes payload{kLegacyMarker, deviceSourceNumber(messageID), kMessageKind};
    payload.insert(payload.end(), text.begin(), text.end());
    auto cmd = command(buildFrame(kStandardHeader, kSystemChannel, kNotification, payload), false,
                       std::nullopt, std::nullopt);
    // The flag is judged on the finished frame, after buildFrame has added the header and length,
    // not on the payload alone.
    cmd.requiresPacketizing = needsPacketizing(cmd.data);
    return cmd;
}

void NotificationService::setMessageSwitch(std::int64_t messageID, bool enabled) {
    executor_->execute(builder_.setNotification(std::int64_t{deviceSourceNumber(messageID)}, enabled));
}

void NotificationService::setLocalNotificationList(const std::vector<NotificationAppSwitch>& switches) {
    std::vector<BLECommand> commands;
    commands.reserve(switches.size());
    for (const auto& entry : switches)
        commands.push_back(
            builder_.setNotification(std::int64_t{deviceSourceNumber(entry.messageID)}, entry.enabled));
    executeInOrder(*executor_, commands);
}

void NotificationService::sendMessage(std::int64_t messageID, const std::string& title,
                                      const std::string& content) {
    executor_->execute(messageCommand(messageID, title, content));
}

void NotificationService::setNotificationSettings(const NotificationSettings& settings) {
    executor_->execute(builder_.setMessageNotify(settings.redPointEnabled, settings.tipEnabled,
                                                 settings.hideContentEnabled));
}

}  // namespace qzble
