#pragma once

#include <chrono>
#include <optional>
#include <unordered_map>

#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZConnectionState.hpp"

namespace qzble {

/// The state of one device as the client last saw it.
struct QZDeviceConnectionSnapshot {
    QZBLESessionID sessionID;
    QZBLEDevice device;
    QZConnectionState state;
    QZConnectionPurpose purpose = QZConnectionPurpose::firstConnect;
    std::optional<QZDisconnectReason> disconnectReason;
    std::chrono::system_clock::time_point lastUpdatedAt;

    QZDeviceConnectionSnapshot() = default;
    /// An absent purpose or reason is taken from the state; a given one always wins.
    QZDeviceConnectionSnapshot(QZBLESessionID sessionID, QZBLEDevice device, QZConnectionState state,
                               std::optional<QZConnectionPurpose> purpose,
                               std::optional<QZDisconnectReason> disconnectReason,
                               std::chrono::system_clock::time_point lastUpdatedAt);

    friend bool operator==(const QZDeviceConnectionSnapshot&, const QZDeviceConnectionSnapshot&) = default;
};

/// The state of the whole client, with one snapshot per device session.
struct QZConnectionStateSnapshot {
    QZConnectionState current;
    std::unordered_map<QZBLESessionID, QZDeviceConnectionSnapshot> deviceStates;

    friend bool operator==(const QZConnectionStateSnapshot&, const QZConnectionStateSnapshot&) = default;
};

}  // namespace qzble
