// A host of the installed package: through the client, scan, connect, query the battery and
// disconnect, against the installed virtual wearable on the simulated radio. Exits 0 when every step did what
// it should.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "qzble/QZBLECore.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"

namespace {

using namespace qzble;

// Reports the failed step on stderr and returns the nonzero exit status that run hands back to
// main.
int fail(const char* what) {
    std::fprintf(stderr, "package host: %s\n", what);
    return 1;
}

int run() {
    auto radio = platform::SimulatedRadio::make();
    sim::VirtualWearableConfig watchConfig;
    watchConfig.name = "QZ Watch";
    auto watch = sim::VirtualWearable::make(radio, watchConfig);
    auto info = watch->info();
    // Gives the watch a known battery level so that refreshBattery has an exact value to match
    // below.
    info.batteryPercent = 64;
    watch->setInfo(info);
    auto handshake = sim::WearableHandshake::install(watch, sim::WearableHandshakeScript{});

    QZBLEConfig config;
    config.connectUserId = "package-host";
    config.centralManagerFactory = radio;
    auto client = QZBLEClient::make(config);

    QZScanOptions scanOptions;
    scanOptions.timeout = 5.0;
    // The lowercase filter "qz" is expected to match the name "QZ Watch".
    scanOptions.nameFilters = {"qz"};
    auto scan = client->scan(scanOptions);
    const auto device = scan.next();
    client->stopScan();
    // After stopScan, this drains whatever the scan still yields until next returns empty.
    while (scan.next()) {
    }
    if (!device || device->name != "QZ Watch") return fail("scan did not find the watch");

    auto session = client->connect(*device, client->defaultConnectOptions());
    if (session->refreshBattery().percent != 64) return fail("unexpected battery level");

    client->disconnect(session->sessionID());
    // The disconnect must have removed the session from connectedSessions by the time it returns.
    if (!client->connectedSessions().empty()) return fail("the session outlived its disconnect");

    client->close();
    // The client is closed and its last reference dropped before success is printed.
    client.reset();
    std::printf("package host: scan, connect, battery 64%%, disconnect\n");
    return 0;
}

}  // namespace

int main() {
    // Any std::exception that escapes run becomes exit status 1, with its message on stderr.
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "package host failed: %s\n", error.what());
        return 1;
    }
}
