#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzble/services/settings/DeviceSetupCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;
struct NotificationAppSwitch;
struct NotificationSettings;

/// The session's message-notification service: per-source switches, pushed message texts and
/// the message options. Every frame is awaited before the next; the first failure ends the call
/// with the executor's error. Stateless: calls may overlap from any thread.
class NotificationService {
  public:
    /// `executor` must not be null.
    explicit NotificationService(std::shared_ptr<BLECommandExecutor> executor);
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    void setMessageSwitch(std::int64_t messageID, bool enabled);
    /// One switch frame per entry, in order; `appName` is not sent. An empty list sends nothing.
    void setLocalNotificationList(const std::vector<NotificationAppSwitch>& switches);
    /// Sends "title : content " under the source's number; at most 65530 UTF-8 bytes.
    void sendMessage(std::int64_t messageID, const std::string& title, const std::string& content);
    void setNotificationSettings(const NotificationSettings& settings);

    /// The device's number for a host source number (25 and 29/30 differ), clamped to 0-255.
    static std::uint8_t deviceSourceNumber(std::int64_t messageID);
    /// AB len FF 72 80 source 02 text; packetized above 20 bytes, awaits nothing.
    static BLECommand messageCommand(std::int64_t messageID, const std::string& title,
                                     const std::string& content);

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }
    const DeviceSetupCommandBuilder& builder() const { return builder_; }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    DeviceSetupCommandBuilder builder_;
};

}  // namespace qzble
