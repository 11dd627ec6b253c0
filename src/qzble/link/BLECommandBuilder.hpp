#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/link/BLECommand.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Builder of the fixed system commands that open and maintain a connection.
struct BLECommandBuilder {
    /// A command whose data is exactly `frame`, with a time-out of 5 seconds.
    static BLECommand fixedCommand(Bytes frame, bool requiresPacketizing, bool expectsResponse,
                                   std::optional<std::uint8_t> expectedResponseHeader,
                                   std::optional<std::uint8_t> expectedResponseCommand);

    BLECommand bondSystem() const;
    BLECommand batteryLevel() const;
    BLECommand temperatureVersion() const;
    BLECommand classicBluetoothConnectionStatus() const;
    BLECommand deviceSN() const;
    BLECommand deviceSize() const;
    BLECommand phoneSystem(std::uint8_t area) const;
    /// Byte for byte the same command as `phoneSystem(area)`.
    BLECommand bindDeviceType(std::uint8_t area) const;
    BLECommand version(bool isConnectionRequest) const;
    BLECommand phoneMTU(bool isGetMtu) const;

    /// The connection (pairing) request: the first 13 user-perceived characters of the phone
    /// name and the user ID, each behind a one-byte count. Not awaited through the queue.
    BLECommand firstConnectionPairing(std::uint8_t status, const std::string& phoneName,
                                      const std::string& userID) const;
    /// `firstConnectionPairing(2, phoneName, "0")`.
    BLECommand unbindRequest(const std::string& phoneName) const;
};

}  // namespace qzble
