#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// How a virtual wearable plays the connection handshake of its platform.
struct WearableHandshakeScript {
    /// Reported in the capabilities (FF20); platforms 1 and 3 keep the classic flow.
    std::uint8_t platform = 1;
    /// Supports the newer pairing flow (a system pairing, then a bond status).
    bool newConnectionPairing = false;
    /// Supports classic-Bluetooth pairing (the phone then sends its audio pairing status first).
    bool classicBluetoothPairing = false;
    /// The bond status (FF21) the device reports on its own, `bondDelay` after its capabilities,
    /// once the phone's system pairing is done; absent: it never reports one.
    std::optional<std::uint8_t> bondStatusAfterPairing = 0;
    std::chrono::nanoseconds bondDelay{0};
    /// The account the device is bound to; absent: unbound.
    std::optional<std::string> boundUserID;
    /// Answers every connection request with this result byte instead of the account rule.
    std::optional<std::uint8_t> forcedResult;
    bool answersCapabilities = true;
    bool answersConnectionRequest = true;
    bool answersDeviceInfo = true;
    /// Sends its firmware description before its connection result.
    bool sendsDeviceInfoFirst = false;
};

/// One connection request (FFE0) as the device read it.
struct WearableConnectionRequest {
    std::uint8_t status = 0;
    std::string phoneName;
    std::string userID;
    friend bool operator==(const WearableConnectionRequest&, const WearableConnectionRequest&) = default;
};

/// Teaches a virtual wearable the connection handshake: it answers the announcement with the
/// script's capabilities (and, in the newer flow, later with its bond status), reads the phone's
/// audio pairing status and connection requests, and answers each request by its account rule:
/// bound to the requesting user, accepted; bound to another user, account mismatch; unbound and
/// the phone claims a binding (status 1), account not bound; unbound otherwise, accepted, and the
/// device is then bound to that user. Safe from any thread; keeps the wearable's thread rules.
class WearableHandshake : public std::enable_shared_from_this<WearableHandshake> {
  public:
    /// Replaces the wearable's answers to FF20, FFE0, EAE3 and (when silent) FF92.
    static std::shared_ptr<WearableHandshake> install(const std::shared_ptr<VirtualWearable>& wearable,
                                                      WearableHandshakeScript script);

    std::vector<WearableConnectionRequest> connectionRequests() const;
    /// Each audio pairing status (EAE3) the phone sent.
    std::vector<bool> audioPairingStatuses() const;
    std::optional<std::string> boundUserID() const;

    /// The result byte the account rule gives, binding the device when it accepts an unbound one.
    std::uint8_t decide(const WearableConnectionRequest& request);

    /// The request a frame carries, or nothing when it is not a well-formed connection request.
    static std::optional<WearableConnectionRequest> readConnectionRequest(const BLEFrame& frame);

  private:
    explicit WearableHandshake(WearableHandshakeScript script) : script_(std::move(script)) {}

    const WearableHandshakeScript script_;
    mutable std::mutex mutex_;
    std::optional<std::string> boundUserID_;
    std::vector<WearableConnectionRequest> requests_;
    std::vector<bool> audioStatuses_;
};

}  // namespace qzble::sim
