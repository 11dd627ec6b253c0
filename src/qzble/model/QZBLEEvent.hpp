/*
 * Defines the single event type the library hands to the host: a wrapper around a variant of
 * fifteen payload structs, each with defaulted member-wise equality. A case converts implicitly
 * into an event, is<Case> and get_if<Case> tell which case is held, and sessionID() maps the case
 * to its device session. Several cases come in pairs: a client-wide form and a Session form that
 * adds the session ID, such as BatteryUpdated and SessionBatteryUpdated.
 */
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "qzble/model/HealthSyncData.hpp"
#include "qzble/model/QZBLEDevice.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLELog.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/model/QZConnectionState.hpp"
#include "qzble/model/QZMediaControlEvent.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Everything that happens on a connection, as the host receives it.
struct QZBLEEvent {
    // sessionID() takes its answer from the state's own sessionID().
    struct ConnectionStateChanged {
        QZConnectionState state;
        friend bool operator==(const ConnectionStateChanged&, const ConnectionStateChanged&) = default;
    };
    struct ConnectionPairingResponse {
        // Defaults to accepted, so a case built with {} reports acceptance.
        QZConnectionPairingResult result = QZConnectionPairingResult::accepted;
        friend bool operator==(const ConnectionPairingResponse&, const ConnectionPairingResponse&) = default;
    };
    // Carries the same payload type as DeviceInfoUpdated, so only the case tells the two apart;
    // both take their session from info.sessionID.
    struct PairSucceeded {
        QZBLEDeviceInfo info;
        friend bool operator==(const PairSucceeded&, const PairSucceeded&) = default;
    };
    struct DeviceDiscovered {
        QZBLEDevice device;
        friend bool operator==(const DeviceDiscovered&, const DeviceDiscovered&) = default;
    };
    struct DeviceInfoUpdated {
        QZBLEDeviceInfo info;
        friend bool operator==(const DeviceInfoUpdated&, const DeviceInfoUpdated&) = default;
    };
    struct BatteryUpdated {
        QZBattery battery;
        friend bool operator==(const BatteryUpdated&, const BatteryUpdated&) = default;
    };
    struct SessionBatteryUpdated {
        QZBLESessionID sessionID;
        QZBattery battery;
        friend bool operator==(const SessionBatteryUpdated&, const SessionBatteryUpdated&) = default;
    };
    struct DeviceEvent {
        QZBLEDeviceEvent event;
        friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
    };
    struct SessionDeviceEvent {
        QZBLESessionID sessionID;
        QZBLEDeviceEvent event;
        friend bool operator==(const SessionDeviceEvent&, const SessionDeviceEvent&) = default;
    };
    struct HealthSyncDataReceived {
        QZBLESessionID sessionID;
        HealthSyncData data;
        friend bool operator==(const HealthSyncDataReceived&, const HealthSyncDataReceived&) = default;
    };
    struct MediaControlEventReceived {
        QZBLESessionID sessionID;
        QZMediaControlEvent event;
        friend bool operator==(const MediaControlEventReceived&, const MediaControlEventReceived&) = default;
    };
    /// One reassembled frame of a session.
    struct SessionRawDataReceived {
        QZBLESessionID sessionID;
        Bytes data;
        friend bool operator==(const SessionRawDataReceived&, const SessionRawDataReceived&) = default;
    };
    /// One reassembled frame.
    struct RawDataReceived {
        // The same frame without a session, so sessionID() gives nothing for it.
        Bytes data;
        friend bool operator==(const RawDataReceived&, const RawDataReceived&) = default;
    };
    struct Log {
        QZBLELog log;
        friend bool operator==(const Log&, const Log&) = default;
    };
    // Has no payload, so any two ScanCancelled events compare equal.
    struct ScanCancelled {
        friend bool operator==(const ScanCancelled&, const ScanCancelled&) = default;
    };

    using Value =
        std::variant<ConnectionStateChanged, ConnectionPairingResponse, PairSucceeded, DeviceDiscovered,
                     DeviceInfoUpdated, BatteryUpdated, SessionBatteryUpdated, DeviceEvent,
                     SessionDeviceEvent, HealthSyncDataReceived, MediaControlEventReceived,
                     SessionRawDataReceived, RawDataReceived, Log, ScanCancelled>;

    // Every event holds exactly one case: the type declares no default constructor, so an event is
    // only made from a case or from another event.
    Value value;

    /// From one case: `QZBLEEvent event = QZBLEEvent::ScanCancelled{};`.
    // clang-format off
    template <class Case>
        requires std::is_constructible_v<Value, Case&&> && (!std::is_same_v<std::remove_cvref_t<Case>, Value>) &&
                 (!std::is_same_v<std::remove_cvref_t<Case>, QZBLEEvent>)
    QZBLEEvent(Case&& event) : value(std::forward<Case>(event)) {}
    // clang-format on

    template <class Case>
    bool is() const noexcept {
        // Compiles only for a type that occurs exactly once in Value.
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const noexcept {
        // Null when another case is held; the pointer points into value, so it is valid only while
        // this event lives and keeps that case.
        return std::get_if<Case>(&value);
    }

    /// The session the event belongs to: the state's or device information's session, the log
    /// record's, or the one a session case carries; absent for the client-wide cases.
    std::optional<QZBLESessionID> sessionID() const;

    // Copying, moving, destroying and comparing the variant is compiled once, in the .cpp, rather
    // than in every file that handles the type.
    QZBLEEvent(const QZBLEEvent&);
    QZBLEEvent(QZBLEEvent&&) noexcept;
    QZBLEEvent& operator=(const QZBLEEvent&);
    QZBLEEvent& operator=(QZBLEEvent&&) noexcept;
    ~QZBLEEvent();

    // Compares the variants, so different cases are unequal even when their payloads look alike,
    // such as BatteryUpdated and SessionBatteryUpdated with the same battery.
    friend bool operator==(const QZBLEEvent&, const QZBLEEvent&);
};

}  // namespace qzble
