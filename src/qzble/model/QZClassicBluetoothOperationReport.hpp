#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qzble/model/QZClassicBluetoothLayerState.hpp"

namespace qzble {

/// The outcome of one classic-Bluetooth query or connect.
struct QZClassicBluetoothOperationReport {
    QZClassicBluetoothOperation operation = QZClassicBluetoothOperation::query;
    /// The stage the operation ended in.
    QZClassicBluetoothOperationStage terminalStage = QZClassicBluetoothOperationStage::preflight;
    QZClassicBluetoothStatusSource source = QZClassicBluetoothStatusSource::coreDeviceProtocol;
    QZClassicBluetoothLayerState deviceState;
    std::optional<QZClassicBluetoothOperationFailure> failure;
    /// The device's answer as hexadecimal text.
    std::optional<std::string> observedRawResponseHex;

    /// The device's status byte behind `deviceState`: its raw status for `rejected` and
    /// `unknownDeviceStatus`, 1 for `connected`, 0 for `disconnected`, absent otherwise.
    std::optional<std::uint8_t> rawStatus() const noexcept;
    /// Ended in `completed` without a failure.
    bool isSuccessful() const noexcept;

    friend bool operator==(const QZClassicBluetoothOperationReport&,
                           const QZClassicBluetoothOperationReport&) = default;
};

}  // namespace qzble
