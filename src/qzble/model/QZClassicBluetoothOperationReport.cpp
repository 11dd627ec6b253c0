/*
 * Derives two answers from a finished classic-Bluetooth report: the status byte behind its device
 * state, and whether the operation succeeded.
 */
#include "qzble/model/QZClassicBluetoothOperationReport.hpp"

namespace qzble {

std::optional<std::uint8_t> QZClassicBluetoothOperationReport::rawStatus() const noexcept {
    using State = QZClassicBluetoothLayerState;
    if (const auto* s = deviceState.get_if<State::Rejected>()) return s->rawStatus;
    if (const auto* s = deviceState.get_if<State::UnknownDeviceStatus>()) return s->rawStatus;
    if (deviceState.is<State::Connected>()) return 1;
    if (deviceState.is<State::Disconnected>()) return 0;
    return std::nullopt;
}

bool QZClassicBluetoothOperationReport::isSuccessful() const noexcept {
    // A failure recorded alongside a completed stage still counts as unsuccessful.
    return terminalStage == QZClassicBluetoothOperationStage::completed && !failure;
}

}  // namespace qzble
