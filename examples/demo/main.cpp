// QZBLECore demo: a host program driving a virtual wearable on the simulated radio through the
// client. It scans, connects (handshake and pairing), prints the device information and the
// events, loses the link and reconnects by policy, queries the battery and disconnects. Every
// line the library logs reaches the host logger below: the library itself prints nothing.

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qzble/async/Task.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/platform/simulated/SimulatedPeripheral.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "qzble/session/DeviceInfoService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"

namespace {

using namespace qzble;

std::mutex outputMutex;

void print(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/// The host's logger: one line on standard output per library line.
class StdoutLogger final : public QZBLELogger {
  public:
    using QZBLELogger::log;
    void log(QZBLELogLevel level, const std::string& message) override {
        if (level == QZBLELogLevel::debug) return;  // a host would keep these for a bug report
        print("  log " + std::string(toString(level)) + "  " + message);
    }
};

std::string stateText(const QZConnectionState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, QZConnectionState::Idle>)
                return "idle";
            else if constexpr (std::is_same_v<S, QZConnectionState::Scanning>)
                return "scanning";
            else if constexpr (std::is_same_v<S, QZConnectionState::Connecting>)
                return "connecting " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::ServicesReady>)
                return "servicesReady " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::Initializing>)
                return "initializing " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::Ready>)
                return "ready " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::Reconnecting>)
                return "reconnecting";
            else if constexpr (std::is_same_v<S, QZConnectionState::Disconnecting>)
                return "disconnecting " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::Disconnected>)
                return "disconnected " + s.sessionID.rawValue();
            else if constexpr (std::is_same_v<S, QZConnectionState::Failed>)
                return std::string("failed: ") + s.error.what();
            else
                return "other";
        },
        state.value);
}

void step(const char* text) {
    print(std::string("\n== ") + text);
}

/// Waits for the next ready state on `events`, then returns the client's ready session.
std::shared_ptr<QZBLESession> waitForReady(QZBLEClient& client, async::AsyncStream<QZBLEEvent>& events) {
    while (auto event = events.next()) {
        auto* changed = event->get_if<QZBLEEvent::ConnectionStateChanged>();
        if (changed && changed->state.is<QZConnectionState::Ready>()) {
            auto sessions = client.connectedSessions();
            return sessions.empty() ? nullptr : sessions[0];
        }
    }
    return nullptr;
}

int run() {
    auto radio = platform::SimulatedRadio::make(platform::ManagerState::poweredOn);
    sim::VirtualWearableConfig watchConfig;
    watchConfig.name = "QZ Watch 7";
    auto watch = sim::VirtualWearable::make(radio, watchConfig);
    auto info = watch->info();
    info.batteryPercent = 76;
    watch->setInfo(info);
    auto handshake = sim::WearableHandshake::install(watch, sim::WearableHandshakeScript{});

    QZBLEConfig config;
    config.logger = std::make_shared<StdoutLogger>();
    config.connectUserId = "demo-user";
    config.centralManagerFactory = radio;  // the virtual air stands in for the phone's Bluetooth
    config.onConnectRequestResult = [](const std::string& device, QZConnectionPairingResult result) {
        print("  host pairing result for " + device + ": " + std::to_string(static_cast<int>(result)));
    };
    auto client = QZBLEClient::make(config);

    // The host's view: connection states as they change.
    async::Task<void> stateWatcher(
        [stream = std::make_shared<async::AsyncStream<QZBLEEvent>>(client->events())] {
            while (auto event = stream->next()) {
                if (auto* changed = event->get_if<QZBLEEvent::ConnectionStateChanged>())
                    print("  state -> " + stateText(changed->state));
                else if (auto* found = event->get_if<QZBLEEvent::DeviceDiscovered>())
                    print("  event discovered " + found->device.name);
                else if (auto* battery = event->get_if<QZBLEEvent::BatteryUpdated>())
                    print("  event battery " + std::to_string(battery->battery.percent) + "%");
            }
        });

    step("Scan for a QZ device");
    QZScanOptions scanOptions;
    scanOptions.timeout = 5.0;
    scanOptions.nameFilters = {"qz"};
    auto scan = client->scan(scanOptions);
    auto device = scan.next();
    client->stopScan();
    while (scan.next()) {
    }
    if (!device) {
        print("no device found");
        return 1;
    }
    print("found " + device->name + " mac=" + device->mac.value_or("?") +
          " rssi=" + std::to_string(device->rssi));

    step("Connect: handshake and pairing");
    auto options = client->defaultConnectOptions();
    options.reconnectPolicy = QZReconnectPolicy(true, 3, 0.5);
    auto session = client->connect(*device, options);
    const auto ready = session->deviceInfo()->current();
    print("connected session=" + session->sessionID().rawValue() +
          " firmware=" + ready.firmwareVersion.value_or("?") +
          " bound=" + (handshake->boundUserID() ? std::string("yes") : std::string("no")));

    step("Battery");
    print("battery " + std::to_string(session->refreshBattery().percent) + "%");

    step("The watch drops the link; the client reconnects by policy");
    auto readyEvents = client->events();
    watch->peripheral()->disconnect();
    auto again = waitForReady(*client, readyEvents);
    if (!again) {
        print("no reconnect");
        return 1;
    }
    print("reconnected session=" + again->sessionID().rawValue() +
          " generation=" + std::to_string(again->connectionToken().generation));
    print("battery " + std::to_string(again->refreshBattery().percent) + "%");

    step("Disconnect");
    client->disconnect(again->sessionID());

    step("Close");
    client->close();
    stateWatcher.wait();
    print("\ndone");
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo failed: %s\n", error.what());
        return 1;
    }
}
