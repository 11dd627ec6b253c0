/*
 * Builds the four-layer classic-Bluetooth picture for a platform that hides the system layers, and
 * flattens a system snapshot into a list. The list form of the iOS picture is made by building the
 * system snapshot and flattening it, so both forms agree on layer order and states.
 */
#include "qzble/model/QZClassicBluetoothSystemSnapshot.hpp"

#include <utility>

namespace qzble {

namespace {

QZClassicBluetoothLayerSnapshot restricted(QZClassicBluetoothStatusSource source) {
    return {source, QZClassicBluetoothLayerState::unavailable(
                        QZClassicBluetoothAvailabilityReason::platformRestricted, std::nullopt)};
}

}  // namespace

std::vector<QZClassicBluetoothLayerSnapshot> QZClassicBluetoothLayerSnapshot::iOS(
    QZClassicBluetoothLayerState coreDeviceProtocol) {
    return QZClassicBluetoothSystemSnapshot::iOS(std::move(coreDeviceProtocol)).layerSnapshots();
}

QZClassicBluetoothSystemSnapshot QZClassicBluetoothSystemSnapshot::iOS(
    QZClassicBluetoothLayerState coreDeviceProtocol) {
    return {restricted(QZClassicBluetoothStatusSource::systemBond),
            restricted(QZClassicBluetoothStatusSource::systemHfp),
            restricted(QZClassicBluetoothStatusSource::systemA2dp),
            {QZClassicBluetoothStatusSource::coreDeviceProtocol, std::move(coreDeviceProtocol)}};
}

std::vector<QZClassicBluetoothLayerSnapshot> QZClassicBluetoothSystemSnapshot::layerSnapshots() const {
    // This order differs from the member order: the device protocol comes first here.
    return {coreDeviceProtocol, systemBond, systemHfp, systemA2dp};
}

}  // namespace qzble
