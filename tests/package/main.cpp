// A host of the installed package: scan, connect, query the battery and disconnect, against the
// installed virtual wearable on the simulated radio. Exits 0 when every step did what it should.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "qzble/QZBLECore.hpp"
#include "qzble/platform/bluetooth/SimulatedRadio.hpp"
#include "sim/VirtualWearable.hpp"

namespace {

using namespace qzble;

int fail(const char* what) {
    std::fprintf(stderr, "package host: %s\n", what);
    return 1;
}

int run() {
    auto radio = platform::SimulatedRadio::make();
    platform::setCentralManagerFactory(radio);
    sim::VirtualWearableConfig config;
    config.name = "QZ Watch";
    auto watch = sim::VirtualWearable::make(radio, config);
    auto info = watch->info();
    info.batteryPercent = 64;
    watch->setInfo(info);

    auto transport = std::make_shared<CoreBluetoothTransport>(
        BLEServiceConfiguration::nordicUART(), BLEAdvertisementParser{}, BLEPacketizer(20, 19),
        std::make_shared<NoopQZBLELogger>(), std::make_shared<QZBLEEventStream>(),
        async::SerialQueue::make("package.transport"), 0.3);

    QZScanOptions scanOptions;
    scanOptions.timeout = 5.0;
    scanOptions.nameFilters = {"qz"};
    auto scan = transport->scan(scanOptions);
    const auto device = scan.next();
    transport->stopScan();
    while (scan.next()) {
    }
    if (!device || device->name != "QZ Watch") return fail("scan did not find the watch");

    auto session = transport->connectSession(*device, QZConnectOptions{});
    const auto answer =
        session.executor->execute(BLECommandBuilder(BLECommandBuilder::gregorianCalendar()).batteryLevel());
    const auto frame = answer ? BLEFrameParser{}.parse(*answer) : std::nullopt;
    if (!frame || frame->command != 0x91 || frame->payload.size() < 3 || frame->payload[2] != 64) {
        return fail("unexpected battery answer");
    }

    transport->disconnect(*session.connectionToken);
    if (!session.lifecycle->isTerminal()) return fail("the link did not end");

    transport.reset();
    platform::setCentralManagerFactory(nullptr);
    std::printf("package host: scan, connect, battery 64%%, disconnect\n");
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "package host failed: %s\n", error.what());
        return 1;
    }
}
