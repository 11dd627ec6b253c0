/*
 * Builds the initialization list in a fixed order and tags each command with its step, so
 * DeviceInfoService can tell which answer may call for the connection request. The time step may
 * add several commands, all tagged syncCurrentTime.
 */
#include "qzble/session/DeviceInitializationSequence.hpp"

#include "qzble/support/TimeZone.hpp"

namespace qzble {

namespace {
// The phone's area byte in the system announcement.
constexpr std::uint8_t kPhoneArea = 0x01;
}  // namespace

std::vector<DeviceInitializationCommand> DeviceInitializationSequence::commands(
    std::chrono::system_clock::time_point date, const TimeZone& timeZone) const {
    using Step = DeviceInitializationStep;
    std::vector<DeviceInitializationCommand> list;
    // The announcement goes first. Its answer is the one checked for connection capabilities.
    list.push_back({Step::bindDeviceType, builder.bindDeviceType(kPhoneArea)});
    for (auto& command : builder.currentTime(date, timeZone))
        list.push_back({Step::syncCurrentTime, command});
    list.push_back({Step::requestFirmwareVersion, builder.version(true)});
    list.push_back(
        {Step::requestClassicBluetoothConnectionStatus, builder.classicBluetoothConnectionStatus()});
    list.push_back({Step::requestPhoneMTU, builder.phoneMTU(false)});
    list.push_back({Step::requestDeviceSize, builder.deviceSize()});
    list.push_back({Step::requestDeviceSN, builder.deviceSN()});
    // bondSystem comes after the queries, so a connection request it triggers follows them.
    list.push_back({Step::bondSystem, builder.bondSystem()});
    list.push_back({Step::requestTemperatureVersion, builder.temperatureVersion()});
    return list;
}

}  // namespace qzble
