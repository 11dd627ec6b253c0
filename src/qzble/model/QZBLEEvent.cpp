/*
 * Works out which device session an event belongs to by visiting the event's variant with one
 * overload per case, and compiles the event's copy, move, destruction and equality in this one
 * translation unit. Session cases read the ID they carry or the one inside their state, device
 * information or log record. The client-wide cases give an empty optional.
 */
#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {

namespace {

// std::visit needs an overload for every alternative of QZBLEEvent::Value, so adding a case to the
// variant without adding one here fails to compile.
struct SessionOf {
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::ConnectionStateChanged& e) const {
        return e.state.sessionID();
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::PairSucceeded& e) const {
        return e.info.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::DeviceInfoUpdated& e) const {
        return e.info.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::SessionBatteryUpdated& e) const {
        return e.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::SessionDeviceEvent& e) const {
        return e.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::HealthSyncDataReceived& e) const {
        return e.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::MediaControlEventReceived& e) const {
        return e.sessionID;
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::SessionRawDataReceived& e) const {
        return e.sessionID;
    }
    // A log line's session is itself optional, so a Log event may also give no session.
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::Log& e) const { return e.log.sessionID; }

    // Client-wide cases.
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::ConnectionPairingResponse&) const {
        return {};
    }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::DeviceDiscovered&) const { return {}; }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::BatteryUpdated&) const { return {}; }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::DeviceEvent&) const { return {}; }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::RawDataReceived&) const { return {}; }
    std::optional<QZBLESessionID> operator()(const QZBLEEvent::ScanCancelled&) const { return {}; }
};

}  // namespace

std::optional<QZBLESessionID> QZBLEEvent::sessionID() const {
    return std::visit(SessionOf{}, value);
}

QZBLEEvent::QZBLEEvent(const QZBLEEvent&) = default;
QZBLEEvent::QZBLEEvent(QZBLEEvent&&) noexcept = default;
QZBLEEvent& QZBLEEvent::operator=(const QZBLEEvent&) = default;
QZBLEEvent& QZBLEEvent::operator=(QZBLEEvent&&) noexcept = default;
QZBLEEvent::~QZBLEEvent() = default;

// True only when both hold the same case and that case's payloads compare equal.
bool operator==(const QZBLEEvent& lhs, const QZBLEEvent& rhs) {
    return lhs.value == rhs.value;
}

}  // namespace qzble
