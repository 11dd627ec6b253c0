// QZBLECore demo: the Bluetooth transport driving a virtual wearable on the simulated radio.
// Bluetooth is switched on, a filtered scan finds the watch, the transport connects it, the
// battery is queried through the connection's command executor, and the link is closed. Every
// line the library logs is printed by the host logger below: the library itself prints nothing.

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/BLEFrameParser.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/BLEServiceConfiguration.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/model/QZBattery.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZScanOptions.hpp"
#include "qzble/model/TrafficLogFilteringLogger.hpp"
#include "qzble/platform/bluetooth/SimulatedRadio.hpp"
#include "sim/VirtualWearable.hpp"

namespace {

using namespace qzble;

/// The host's logger: one line on standard output per library line.
class StdoutLogger final : public QZBLELogger {
public:
    using QZBLELogger::log;
    void log(QZBLELogLevel level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        std::printf("  %-7s %s\n", std::string(toString(level)).c_str(), message.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

void step(const char* text) {
    std::printf("\n== %s\n", text);
    std::fflush(stdout);
}

int run() {
    // The virtual air, with Bluetooth not yet reported, and two devices on it.
    auto radio = platform::SimulatedRadio::make(platform::ManagerState::unknown);
    platform::setCentralManagerFactory(radio);
    sim::VirtualWearableConfig bandConfig;
    bandConfig.name = "Fit Band";
    bandConfig.mac = {0xD0, 0x01, 0x02, 0x03, 0x04, 0x05};
    auto band = sim::VirtualWearable::make(radio, bandConfig);
    sim::VirtualWearableConfig watchConfig;
    watchConfig.name = "QZ Watch 7";
    auto watch = sim::VirtualWearable::make(radio, watchConfig);
    auto info = watch->info();
    info.batteryPercent = 76;
    watch->setInfo(info);

    auto logger = std::make_shared<TrafficLogFilteringLogger>(true, std::make_shared<StdoutLogger>());
    auto transport = std::make_shared<CoreBluetoothTransport>(
        BLEServiceConfiguration::nordicUART(), BLEAdvertisementParser{}, BLEPacketizer(20, 19), logger,
        std::make_shared<QZBLEEventStream>(), async::SerialQueue::make("qzble.transport"), 0.3);

    step("Scan for a QZ device (waits for Bluetooth)");
    QZScanOptions scanOptions;
    scanOptions.timeout = 5.0;
    scanOptions.nameFilters = {"qz"};
    auto scan = transport->scan(scanOptions);

    step("Switch Bluetooth on");
    radio->setPowerState(platform::ManagerState::poweredOn);

    auto device = scan.next();
    transport->stopScan();
    while (scan.next()) {
    }
    if (!device) {
        std::printf("no device found\n");
        return 1;
    }
    std::printf("found %s mac=%s rssi=%lld\n", device->name.c_str(), device->mac.value_or("-").c_str(),
                static_cast<long long>(device->rssi));

    step("Connect");
    auto session = transport->connectSession(*device, QZConnectOptions{});
    std::printf("connected: session %s generation %llu\n", session.sessionID.rawValue().c_str(),
                static_cast<unsigned long long>(session.connectionToken->generation));

    step("Query the battery");
    const auto response =
        session.executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
    const auto frame = response ? BLEFrameParser{}.parse(*response) : std::nullopt;
    if (!frame || frame->command != 0x91 || frame->payload.size() < 3) {
        std::printf("unexpected battery answer\n");
        return 1;
    }
    const QZBattery battery{frame->payload[2]};
    std::printf("battery: %lld%%\n", static_cast<long long>(battery.percent));

    step("Disconnect");
    transport->disconnect(*session.connectionToken);
    std::printf("link ended: %s\n", session.lifecycle->isTerminal() ? "yes" : "no");

    transport.reset();
    platform::setCentralManagerFactory(nullptr);
    return 0;
}

}  // namespace

int main() {
    std::printf("QZBLECore %s demo\n", QZBLE_VERSION);
    try {
        return run();
    } catch (const std::exception& error) {
        std::printf("demo failed: %s\n", error.what());
        return 1;
    }
}
