#pragma once

#include <cstdint>
#include <string>

namespace qzble {

/// Red-dot badge, prompt and hide-content switches of message notifications.
struct NotificationSettings {
    bool redPointEnabled = false;
    bool tipEnabled = false;
    bool hideContentEnabled = false;

    friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;
};

/// Whether notifications of one source reach the device.
struct NotificationAppSwitch {
    std::string appName;
    /// The host's number of the source; the notification service maps it to the device's.
    std::int64_t messageID = 0;
    bool enabled = false;

    friend bool operator==(const NotificationAppSwitch&, const NotificationAppSwitch&) = default;
};

}  // namespace qzble
