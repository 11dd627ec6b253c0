#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/HealthSyncData.hpp"
#include "qzble/model/QZBLEDeviceEvent.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZConnectionPairingResult.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class QZBLEEventStream;
class QZBLELogger;
class QZRawDataHub;
template <class T>
class QZSessionValueStream;

/// The single reader of a session's inbound frames. One task takes frame after frame and hands
/// each to the session's consumers in a fixed order (public hub and raw-data events, pay-code
/// channel, payment transport, internal hub, device events, health records, device information),
/// so every event of one frame is emitted before any of the next. It stops when its input ends
/// or at the first frame taken while the session is inactive; then it finishes both session hubs
/// and tells the payment transport that the session is gone.
///
/// Each event goes to the session's stream, then to the client's. The consumers are plain
/// functions, called on the routing task, never under a lock of the router; an empty function
/// is a consumer that is not there.
class QZSessionPacketRouter {
  public:
    /// What a device-information answer was, as far as the router's events care.
    struct DeviceInfoAnswer {
        std::optional<QZConnectionPairingResult> connectionPairing;
        std::optional<QZBattery> battery;
    };

    struct Consumers {
        /// The pay-code channel's receive; returns when the channel has taken the frame.
        std::function<void(const Bytes&)> payCodeReceive;
        /// The payment transport; true when it takes the frame for itself.
        std::function<bool(const Bytes&)> paymentHandleInbound;
        /// Tells the payment transport that the session is gone.
        std::function<void()> paymentSessionDisconnected;
        /// The automatic settings-checksum answer: true when it answered the request itself.
        std::function<bool(const QZBLEDeviceEvent::SettingsCRC&)> settingsCrcResponder;
        /// The health records a frame carries.
        std::function<std::vector<HealthSyncData>(const Bytes&)> healthRecords;
        /// Folds the frame into the device information; nothing when it is no answer of that kind.
        std::function<std::optional<DeviceInfoAnswer>(const Bytes&)> applyDeviceInfo;
        /// The device information after the fold.
        std::function<QZBLEDeviceInfo()> currentDeviceInfo;
    };

    QZSessionPacketRouter(QZBLESessionID sessionID, std::function<bool()> isSessionActive,
                          std::shared_ptr<QZBLEEventStream> eventStream,
                          std::shared_ptr<QZBLEEventStream> clientEventStream,
                          std::shared_ptr<QZSessionValueStream<QZBLEDeviceInfo>> deviceInfoState,
                          std::shared_ptr<QZRawDataHub> rawDataHub,
                          std::shared_ptr<QZRawDataHub> publicRawDataHub, Consumers consumers,
                          std::shared_ptr<QZBLELogger> logger);

    /// Starts routing `frames` and returns at once: they are handled in order on `queue` (the
    /// connection's, so that the frames need no other thread after the one that reassembled
    /// them), or on a queue of the router's own when none is given. The handlers hold everything
    /// they need; the router object may be dropped right after.
    void start(async::AsyncStream<Bytes> frames, std::shared_ptr<async::SerialQueue> queue = nullptr);

  private:
    struct Route;
    std::shared_ptr<Route> route_;
};

}  // namespace qzble
