#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

struct QZUnbindOptions {
    /// Whether the unbind sends the device its unbind command before disconnecting.
    bool sendDeviceUnbindCommand = false;

    friend bool operator==(const QZUnbindOptions&, const QZUnbindOptions&) = default;
};

enum class QZUnbindState : std::uint8_t {
    starting,
    commandSent,
    commandSkipped,
    disconnecting,
    completed,
    failed
};

std::string_view toString(QZUnbindState value);
std::optional<QZUnbindState> QZUnbindStateFromString(std::string_view text);

/// One step of an unbind as reported to the host.
struct QZUnbindEvent {
    QZBLESessionID sessionID;
    QZUnbindState state = QZUnbindState::starting;
    std::optional<std::string> message;

    friend bool operator==(const QZUnbindEvent&, const QZUnbindEvent&) = default;
};

}  // namespace qzble
