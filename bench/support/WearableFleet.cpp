/*
 * Builds a powered-on simulated radio carrying `count` virtual wearables, each with its handshake
 * installed. It then makes one client limited to `count` connected devices and scans until that
 * many distinct devices are found. `connect(from, to)` connects the devices at indexes from
 * through to minus one and returns their sessions in index order. Indexes follow scan order, not
 * wearable creation order.
 */
#include "support/WearableFleet.hpp"

#include <set>
#include <string>

#include "qzble/async/Task.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble::bench {

WearableFleet::WearableFleet(std::size_t count)
    : radio(platform::SimulatedRadio::make(platform::ManagerState::poweredOn)) {
    for (std::size_t i = 0; i < count; ++i) {
        sim::VirtualWearableConfig config;
        // Gives each wearable a distinct address: i = 205 gives 0x21 and 5.
        config.mac[4] = static_cast<std::uint8_t>(0x20 + i / 200);
        config.mac[5] = static_cast<std::uint8_t>(i % 200);
        config.name = "QZ Watch " + std::to_string(i);
        wearables.push_back(sim::VirtualWearable::make(radio, config));
        // Kept beside the wearables so each handshake lives as long as the fleet.
        handshakes.push_back(sim::WearableHandshake::install(wearables.back(), {}));
    }
    QZBLEConfig config;
    config.connectUserId = "bench-user";
    config.centralManagerFactory = radio;
    config.maxConnectedDevices = static_cast<std::int64_t>(count);
    client = QZBLEClient::make(config);
    QZScanOptions options;
    options.timeout = 10.0;
    // Duplicates are allowed and filtered by id through `seen`, so the loop stops at `count`
    // distinct devices or when the scan stream ends.
    options.allowDuplicates = true;
    auto scan = client->scan(options);
    std::set<UUID> seen;
    while (auto device = scan.next()) {
        if (seen.insert(device->id).second) devices.push_back(*device);
        if (devices.size() == count) break;
    }
    client->stopScan();
    // Reads the stream to its end so the scan has finished before the constructor returns.
    while (scan.next()) {
    }
}

WearableFleet::~WearableFleet() = default;

std::vector<std::shared_ptr<QZBLESession>> WearableFleet::connect(std::size_t from, std::size_t to) {
    std::vector<async::Task<std::shared_ptr<QZBLESession>>> calls;
    for (std::size_t i = from; i < to; ++i) {
        // Every task is created before any result is awaited, so the connects can proceed
        // together.
        calls.emplace_back([c = client, device = devices[i]] { return c->connect(device); });
    }
    std::vector<std::shared_ptr<QZBLESession>> sessions;
    // Waiting in index order makes `sessions[k]` the session for `devices[from + k]`.
    for (auto& call : calls) sessions.push_back(call.value());
    return sessions;
}

void WearableFleet::disconnect(const std::vector<std::shared_ptr<QZBLESession>>& sessions) {
    for (const auto& session : sessions) client->disconnect(session->sessionID());
}

}  // namespace qzble::bench
