#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZConnectionState.hpp"

namespace qzble {

/// Whether and how a lost link is reconnected. A default-constructed value is `defaultPolicy()`.
struct QZReconnectPolicy {
    bool isEnabled = true;
    std::int64_t maxAttempts = 3;
    /// Seconds between attempts.
    double delay = 2.0;

    QZReconnectPolicy() = default;
    /// A negative `maxAttempts` becomes 0, a negative or not-a-number `delay` becomes 0.0. Writing
    /// the fields afterwards stores values unchanged.
    QZReconnectPolicy(bool isEnabled, std::int64_t maxAttempts, double delay);

    /// Enabled, 3 attempts, 2 s apart.
    static QZReconnectPolicy defaultPolicy() { return QZReconnectPolicy(true, 3, 2.0); }
    /// Not enabled, 0 attempts, delay 2 s.
    static QZReconnectPolicy disabled() { return QZReconnectPolicy(false, 0, 2.0); }

    friend bool operator==(const QZReconnectPolicy&, const QZReconnectPolicy&) = default;
};

/// The pairing step of the connection handshake. A default-constructed value is
/// `firstConnection()`.
struct QZPairingPolicy {
    /// Whether the handshake sends the connection request.
    bool isEnabled = true;
    /// The pairing status byte sent with it: 0 for a first connection, 1 for a reconnection.
    std::uint8_t status = 0;
    std::optional<std::string> phoneName;
    std::string userID;

    static QZPairingPolicy firstConnection() { return QZPairingPolicy{true, 0, std::nullopt, ""}; }
    static QZPairingPolicy reconnect() { return QZPairingPolicy{true, 1, std::nullopt, ""}; }
    static QZPairingPolicy disabled() { return QZPairingPolicy{false, 0, std::nullopt, ""}; }

    friend bool operator==(const QZPairingPolicy&, const QZPairingPolicy&) = default;
};

/// How one connection is made. A default-constructed value is `defaultOptions()`.
struct QZConnectOptions {
    /// Seconds.
    double timeout = 15.0;
    QZReconnectPolicy reconnectPolicy = QZReconnectPolicy::disabled();
    /// Whether the platform connect asks for transport bridging.
    bool enableTransportBridging = true;
    QZPairingPolicy pairingPolicy = QZPairingPolicy::firstConnection();
    QZConnectionPurpose purpose = QZConnectionPurpose::firstConnect;

    /// 15 s, no reconnection, transport bridging, first-connection pairing.
    static QZConnectOptions defaultOptions() { return QZConnectOptions{}; }

    friend bool operator==(const QZConnectOptions&, const QZConnectOptions&) = default;
};

}  // namespace qzble
