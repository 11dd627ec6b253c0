/*
 * Builds a device snapshot, filling an absent purpose or disconnect reason from the state.
 */
#include "qzble/model/QZConnectionStateSnapshot.hpp"

#include <utility>

namespace qzble {

QZDeviceConnectionSnapshot::QZDeviceConnectionSnapshot(QZBLESessionID sessionID, QZBLEDevice device,
                                                       QZConnectionState state,
                                                       std::optional<QZConnectionPurpose> purpose,
                                                       std::optional<QZDisconnectReason> disconnectReason,
                                                       std::chrono::system_clock::time_point lastUpdatedAt)
    : sessionID(std::move(sessionID)),
      device(std::move(device)),
      state(std::move(state)),
      purpose(purpose.value_or(this->state.connectionPurposeOrDefault())),
      disconnectReason(disconnectReason ? disconnectReason : this->state.disconnectReason()),
      lastUpdatedAt(lastUpdatedAt) {}

}  // namespace qzble
