#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qzble {

/// A navigation report of the device.
struct QZNavigationEvent {
    /// The device's navigation display; width and height are -1 when the device did not send them.
    struct DeviceStatus {
        std::int64_t mode = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
    };
    /// Progress of a navigation-image transfer.
    struct ImageTransfer {
        std::int64_t state = 0;
        std::optional<std::int64_t> imageCount;
        std::optional<std::string> path;
        friend bool operator==(const ImageTransfer&, const ImageTransfer&) = default;
    };
    struct NavigationEnded {
        friend bool operator==(const NavigationEnded&, const NavigationEnded&) = default;
    };

    std::variant<DeviceStatus, ImageTransfer, NavigationEnded> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const QZNavigationEvent&, const QZNavigationEvent&) = default;
};

}  // namespace qzble
