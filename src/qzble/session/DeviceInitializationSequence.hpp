#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandBuilder.hpp"

namespace qzble {

class TimeZone;

/// The steps of the device-information initialization, in the order they are sent.
enum class DeviceInitializationStep : std::uint8_t {
    bindDeviceType,
    syncCurrentTime,
    requestFirmwareVersion,
    requestClassicBluetoothConnectionStatus,
    requestPhoneMTU,
    requestDeviceSize,
    requestDeviceSN,
    bondSystem,
    requestTemperatureVersion,
};

/// One command of the initialization and the step it belongs to.
struct DeviceInitializationCommand {
    DeviceInitializationStep step = DeviceInitializationStep::bindDeviceType;
    BLECommand command;

    friend bool operator==(const DeviceInitializationCommand&, const DeviceInitializationCommand&) = default;
};

/// Produces the commands that initialise a freshly connected device's information. Stateless.
struct DeviceInitializationSequence {
    explicit DeviceInitializationSequence(BLECommandBuilder builder) : builder(std::move(builder)) {}

    BLECommandBuilder builder;

    /// The announcement, the two time commands for `date` in `timeZone`, then the queries.
    std::vector<DeviceInitializationCommand> commands(std::chrono::system_clock::time_point date,
                                                      const TimeZone& timeZone) const;
};

}  // namespace qzble
