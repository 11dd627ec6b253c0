#pragma once

#include <vector>

#include "qzble/model/QZClassicBluetoothLayerState.hpp"

namespace qzble {

/// One layer with its state.
struct QZClassicBluetoothLayerSnapshot {
    QZClassicBluetoothStatusSource source = QZClassicBluetoothStatusSource::coreDeviceProtocol;
    QZClassicBluetoothLayerState state;

    /// The picture on a platform that hides the system layers: the device protocol with the given
    /// state, then bond, HFP and A2DP, each unavailable for a platform restriction.
    static std::vector<QZClassicBluetoothLayerSnapshot> iOS(QZClassicBluetoothLayerState coreDeviceProtocol);

    friend bool operator==(const QZClassicBluetoothLayerSnapshot&,
                           const QZClassicBluetoothLayerSnapshot&) = default;
};

/// The four layers of a classic-Bluetooth connection.
struct QZClassicBluetoothSystemSnapshot {
    QZClassicBluetoothLayerSnapshot systemBond{QZClassicBluetoothStatusSource::systemBond, {}};
    QZClassicBluetoothLayerSnapshot systemHfp{QZClassicBluetoothStatusSource::systemHfp, {}};
    QZClassicBluetoothLayerSnapshot systemA2dp{QZClassicBluetoothStatusSource::systemA2dp, {}};
    QZClassicBluetoothLayerSnapshot coreDeviceProtocol{QZClassicBluetoothStatusSource::coreDeviceProtocol,
                                                       {}};

    /// The same picture as `QZClassicBluetoothLayerSnapshot::iOS`, as a system snapshot.
    static QZClassicBluetoothSystemSnapshot iOS(QZClassicBluetoothLayerState coreDeviceProtocol);

    /// The device protocol first, then bond, HFP and A2DP.
    std::vector<QZClassicBluetoothLayerSnapshot> layerSnapshots() const;

    friend bool operator==(const QZClassicBluetoothSystemSnapshot&,
                           const QZClassicBluetoothSystemSnapshot&) = default;
};

}  // namespace qzble
