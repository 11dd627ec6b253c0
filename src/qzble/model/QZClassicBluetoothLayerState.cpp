/*
 * Gives each classic-Bluetooth enum its text form and back, using one name table per enum for both
 * directions.
 */
#include "qzble/model/QZClassicBluetoothLayerState.hpp"

#include <array>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {

// Each table must list its names in the enum's declaration order, because toString uses the
// underlying value as the index: QZClassicBluetoothOperation::connect is 1 and gives "connect".
constexpr std::array<std::string_view, 2> kOperationNames{"query", "connect"};
constexpr std::array<std::string_view, 5> kSourceNames{"systemBond", "systemHfp", "systemA2dp",
                                                       "coreDeviceProtocol", "glassesDeviceProtocol"};
constexpr std::array<std::string_view, 3> kReasonNames{"platformRestricted", "notImplemented", "notObserved"};
// waitingDeviceResponse is 3 and reads kStageNames[3]; a new stage needs its name at the matching
// position and the array size raised with it.
constexpr std::array<std::string_view, 5> kStageNames{"preflight", "pairing", "writing",
                                                      "waitingDeviceResponse", "completed"};

}  // namespace

std::string_view toString(QZClassicBluetoothOperation value) {
    return kOperationNames[static_cast<std::size_t>(value)];
}
// Parsing is handed the same table as toString, so renaming an entry changes both directions.
std::optional<QZClassicBluetoothOperation> QZClassicBluetoothOperationFromString(std::string_view text) {
    return enumFromName<QZClassicBluetoothOperation>(kOperationNames, text);
}
std::string_view toString(QZClassicBluetoothStatusSource value) {
    return kSourceNames[static_cast<std::size_t>(value)];
}
std::optional<QZClassicBluetoothStatusSource> QZClassicBluetoothStatusSourceFromString(
    std::string_view text) {
    return enumFromName<QZClassicBluetoothStatusSource>(kSourceNames, text);
}
std::string_view toString(QZClassicBluetoothAvailabilityReason value) {
    return kReasonNames[static_cast<std::size_t>(value)];
}
std::optional<QZClassicBluetoothAvailabilityReason> QZClassicBluetoothAvailabilityReasonFromString(
    std::string_view text) {
    return enumFromName<QZClassicBluetoothAvailabilityReason>(kReasonNames, text);
}
std::string_view toString(QZClassicBluetoothOperationStage value) {
    return kStageNames[static_cast<std::size_t>(value)];
}
std::optional<QZClassicBluetoothOperationStage> QZClassicBluetoothOperationStageFromString(
    std::string_view text) {
    return enumFromName<QZClassicBluetoothOperationStage>(kStageNames, text);
}

}  // namespace qzble
