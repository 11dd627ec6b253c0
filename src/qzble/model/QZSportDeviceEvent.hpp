/*
 * Models sport-session reports the device sends on its own. QZSportSwitchAction wraps the raw
 * action byte so that unnamed values are kept, with start through resume as named constants 1 to
 * 4. QZSportDeviceEvent holds exactly one report case in a variant, tested with is<Case>() and
 * read through get_if<Case>().
 */
#pragma once

#include <cstdint>
#include <variant>

namespace qzble {

/// A sport switch the device asks for. Any byte is a valid action; the named ones are constants.
struct QZSportSwitchAction {
    // Zero is the default and matches none of the named constants.
    std::uint8_t rawValue = 0;

    static const QZSportSwitchAction start;
    static const QZSportSwitchAction end;
    static const QZSportSwitchAction pause;
    static const QZSportSwitchAction resume;

    friend bool operator==(const QZSportSwitchAction&, const QZSportSwitchAction&) = default;
};

// Defined inline constexpr after the struct because the type is incomplete inside its own body;
// comparisons against these constants use the defaulted equality on rawValue.
inline constexpr QZSportSwitchAction QZSportSwitchAction::start{1};
inline constexpr QZSportSwitchAction QZSportSwitchAction::end{2};
inline constexpr QZSportSwitchAction QZSportSwitchAction::pause{3};
inline constexpr QZSportSwitchAction QZSportSwitchAction::resume{4};

/// What the device reports on its own about a sport session.
struct QZSportDeviceEvent {
    struct RealtimeStatus {
        std::int64_t status = 0;
        std::int64_t heartRateBpm = 0;
        friend bool operator==(const RealtimeStatus&, const RealtimeStatus&) = default;
    };
    struct SwitchRequested {
        QZSportSwitchAction action;
        std::int64_t sportType = 0;
        friend bool operator==(const SwitchRequested&, const SwitchRequested&) = default;
    };
    struct ConnectionStateChanged {
        std::int64_t countdownState = 0;
        friend bool operator==(const ConnectionStateChanged&, const ConnectionStateChanged&) = default;
    };

    std::variant<RealtimeStatus, SwitchRequested, ConnectionStateChanged> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const QZSportDeviceEvent&, const QZSportDeviceEvent&) = default;
};

}  // namespace qzble
