/*
 * Routes a session's inbound frames through one shared Route that holds the session's streams,
 * hubs, consumer functions and device-event parser. start connects the frame stream to
 * routeIfActive on a serial queue. Each frame goes through routeOne, which publishes and emits raw
 * data first and lets the payment transport claim the frame. Only unclaimed frames reach the
 * internal hub, parsed device events, health records and device information. When consumption
 * ends, stop finishes both hubs and notifies the payment transport. Both handlers hold the Route
 * by shared pointer, so it outlives the router object.
 */
#include "qzble/session/QZSessionPacketRouter.hpp"

#include <exception>
#include <string>
#include <utility>

#include "qzble/async/Task.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/session/DeviceEventParser.hpp"
#include "qzble/session/QZSessionValueStream.hpp"
#include "qzble/session/SessionLogging.hpp"

namespace qzble {

// Everything the handlers need, kept in one shared object so that neither the frame handler nor
// the end handler depends on the router object staying alive.
struct QZSessionPacketRouter::Route {
    QZBLESessionID sessionID;
    std::function<bool()> isSessionActive;
    std::shared_ptr<QZBLEEventStream> eventStream;
    std::shared_ptr<QZBLEEventStream> clientEventStream;
    std::shared_ptr<QZSessionValueStream<QZBLEDeviceInfo>> deviceInfoState;
    std::shared_ptr<QZRawDataHub> rawDataHub;
    std::shared_ptr<QZRawDataHub> publicRawDataHub;
    Consumers consumers;
    DeviceEventParser deviceEventParser;
    std::shared_ptr<QZBLELogger> logger;

    void emit(const QZBLEEvent& event) const {
        eventStream->emit(event);
        // The client stream is optional and may be null; the session stream always receives each
        // event first.
        if (clientEventStream) clientEventStream->emit(event);
    }

    void emitDeviceEvent(const QZBLEDeviceEvent& event) const {
        // Each device event goes out twice, first tagged with the session ID and then untagged.
        emit(QZBLEEvent::SessionDeviceEvent{sessionID, event});
        emit(QZBLEEvent::DeviceEvent{event});
    }

    // True when the responder answered the request, so that the host does not see it.
    bool answeredAutomatically(const QZBLEDeviceEvent::SettingsCRC& request) const {
        if (!consumers.settingsCrcResponder) return false;
        // A responder that throws counts as not having answered, so the request still reaches the
        // host as an ordinary device event.
        try {
            return consumers.settingsCrcResponder(request);
        } catch (const std::exception& error) {
            detail::logLine(logger, QZBLELogLevel::error,
                            std::string("settings CRC auto response failed: ") + error.what());
        } catch (...) {
            detail::logLine(logger, QZBLELogLevel::error, "settings CRC auto response failed: unknown error");
        }
        return false;
    }

    void routeDeviceInformation(const Bytes& frame) const {
        // Both functions must be present: without the fold there is no answer to react to, and
        // without the getter there is no value to publish.
        if (!consumers.applyDeviceInfo || !consumers.currentDeviceInfo) return;
        std::optional<DeviceInfoAnswer> answer;
        try {
            answer = consumers.applyDeviceInfo(frame);
        } catch (...) {
            return;  // the frame has been through every other consumer
        }
        // A frame that is not a device-information answer ends here, with no state update and no
        // events.
        if (!answer) return;
        const QZBLEDeviceInfo info = consumers.currentDeviceInfo();
        deviceInfoState->send(info);
        emit(QZBLEEvent::DeviceInfoUpdated{info});
        // A pairing response takes precedence: when an answer carries both a pairing and a battery
        // value, only the pairing is emitted.
        if (answer->connectionPairing) {
            emit(QZBLEEvent::ConnectionPairingResponse{*answer->connectionPairing});
        } else if (answer->battery) {
            emit(QZBLEEvent::SessionBatteryUpdated{sessionID, *answer->battery});
            emit(QZBLEEvent::BatteryUpdated{*answer->battery});
        }
    }

    void routeOne(const Bytes& frame) const {
        // The public hub and the raw-data events see every frame, including frames the payment
        // transport claims next.
        publicRawDataHub->publish(frame);
        emit(QZBLEEvent::SessionRawDataReceived{sessionID, frame});
        emit(QZBLEEvent::RawDataReceived{frame});

        if (consumers.payCodeReceive) consumers.payCodeReceive(frame);
        // Once the payment transport claims a frame, routing stops: the internal hub, device
        // events, health records and device information never see it.
        if (consumers.paymentHandleInbound && consumers.paymentHandleInbound(frame)) return;

        rawDataHub->publish(frame);
        for (const auto& event : deviceEventParser.parseEvents(frame)) {
            // Dial-transfer events are dropped here and are never emitted.
            if (event.is<QZBLEDeviceEvent::DialTransfer>()) continue;
            if (const auto* request = event.get_if<QZBLEDeviceEvent::SettingsCRC>()) {
                if (answeredAutomatically(*request)) continue;
            }
            emitDeviceEvent(event);
        }
        if (consumers.healthRecords) {
            for (auto& record : consumers.healthRecords(frame)) {
                emit(QZBLEEvent::HealthSyncDataReceived{sessionID, std::move(record)});
            }
        }
        routeDeviceInformation(frame);
    }

    /// One frame, on the router's queue; answers false once the session is no longer active.
    bool routeIfActive(const Bytes& frame) const {
        if (!isSessionActive()) return false;  // an inactive session's frame reaches no one
        try {
            routeOne(frame);
        } catch (...) {
            // A consumer that throws loses this frame only.
        }
        return true;
    }

    void stop() const {
        rawDataHub->finish();
        publicRawDataHub->finish();
        if (consumers.paymentSessionDisconnected) consumers.paymentSessionDisconnected();
    }
};

QZSessionPacketRouter::QZSessionPacketRouter(
    QZBLESessionID sessionID, std::function<bool()> isSessionActive,
    std::shared_ptr<QZBLEEventStream> eventStream, std::shared_ptr<QZBLEEventStream> clientEventStream,
    std::shared_ptr<QZSessionValueStream<QZBLEDeviceInfo>> deviceInfoState,
    std::shared_ptr<QZRawDataHub> rawDataHub, std::shared_ptr<QZRawDataHub> publicRawDataHub,
    Consumers consumers, std::shared_ptr<QZBLELogger> logger)
    : route_(std::make_shared<Route>(Route{
          std::move(sessionID), std::move(isSessionActive), std::move(eventStream),
          std::move(clientEventStream), std::move(deviceInfoState), std::move(rawDataHub),
          std::move(publicRawDataHub), std::move(consumers), DeviceEventParser{}, std::move(logger)})) {}

void QZSessionPacketRouter::start(async::AsyncStream<Bytes> frames,
                                  std::shared_ptr<async::SerialQueue> queue) {
    // The frames are handled in order for as long as they come and the session is active; the
    // first frame of an inactive session ends the input.
    auto route = [route = route_](Bytes&& frame) { return route->routeIfActive(frame); };
    // The end handler keeps a given queue for as long as the routing lasts.
    auto end = [route = route_, queue](std::exception_ptr) { route->stop(); };
    // Without a queue, the labelled overload of consumeWhile is used instead of the given queue.
    auto subscription = queue ? frames.consumeWhile(queue, std::move(route), std::move(end))
                              : frames.consumeWhile("qzble.router", std::move(route), std::move(end));
    // The subscription is released, not kept, so routing continues after start returns, and the
    // handlers' captures keep the Route alive.
    subscription.release();
}

}  // namespace qzble
