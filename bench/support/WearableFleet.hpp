#pragma once

// Virtual wearables on one simulated radio and one client that has scanned them all: what the
// client benchmarks connect, measure and disconnect.

#include <cstddef>
#include <memory>
#include <vector>

#include "qzble/model/QZBLEDevice.hpp"

namespace qzble {
class QZBLEClient;
class QZBLESession;
namespace platform {
class SimulatedRadio;
}
namespace sim {
class VirtualWearable;
class WearableHandshake;
}  // namespace sim
}  // namespace qzble

namespace qzble::bench {

struct WearableFleet {
    /// `count` watches that answer the handshake, found by one scan of the client.
    explicit WearableFleet(std::size_t count);
    ~WearableFleet();

    /// Connects devices [from, to) at once, each from a task of its own.
    std::vector<std::shared_ptr<QZBLESession>> connect(std::size_t from, std::size_t to);
    void disconnect(const std::vector<std::shared_ptr<QZBLESession>>& sessions);

    std::shared_ptr<platform::SimulatedRadio> radio;
    std::vector<std::shared_ptr<sim::VirtualWearable>> wearables;
    std::vector<std::shared_ptr<sim::WearableHandshake>> handshakes;
    std::shared_ptr<QZBLEClient> client;
    std::vector<QZBLEDevice> devices;
};

}  // namespace qzble::bench
