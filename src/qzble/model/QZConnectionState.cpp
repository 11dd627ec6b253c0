/*
 * Implements the queries on a connection state and keeps its copy, move, destroy and compare
 * operations out of line. Each query inspects which case the variant holds.
 */
#include "qzble/model/QZConnectionState.hpp"

namespace qzble {

std::string_view toString(QZConnectionPurpose purpose) {
    return purpose == QZConnectionPurpose::reconnect ? "reconnect" : "firstConnect";
}

std::optional<QZBLESessionID> QZConnectionState::sessionID() const {
    return std::visit(
        [](const auto& state) -> std::optional<QZBLESessionID> {
            // Decided at compile time per case: any case with a sessionID member yields it, so the
            // optional session of Failed passes through as is and may be absent.
            if constexpr (requires { state.sessionID; }) {
                return state.sessionID;
            } else {
                return std::nullopt;
            }
        },
        value);
}

QZConnectionPurpose QZConnectionState::connectionPurposeOrDefault() const noexcept {
    // Every other case, including Disconnected and Failed, counts as a first connection.
    return is<Reconnecting>() ? QZConnectionPurpose::reconnect : QZConnectionPurpose::firstConnect;
}

std::optional<QZDisconnectReason> QZConnectionState::disconnectReason() const noexcept {
    if (const auto* state = get_if<Disconnected>()) return state->reason;
    return std::nullopt;
}

QZConnectionState::QZConnectionState(const QZConnectionState&) = default;
QZConnectionState::QZConnectionState(QZConnectionState&&) noexcept = default;
QZConnectionState& QZConnectionState::operator=(const QZConnectionState&) = default;
QZConnectionState& QZConnectionState::operator=(QZConnectionState&&) noexcept = default;
QZConnectionState::~QZConnectionState() = default;

bool operator==(const QZConnectionState& lhs, const QZConnectionState& rhs) {
    return lhs.value == rhs.value;
}

}  // namespace qzble
