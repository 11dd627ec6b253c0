#pragma once

#include <memory>
#include <vector>

#include "common/BluetoothTestSupport.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "sim/VirtualWearable.hpp"

namespace qzble::sim {

/// The phone's side of a command channel to a virtual wearable, the way the link uses it:
/// commands written as 20-byte packets or whole, notifications joined back into frames.
class PhoneHarness {
  public:
    PhoneHarness(std::shared_ptr<platform::SimulatedRadio> radio, const VirtualWearable& wearable)
        : central(std::move(radio)) {
        peripheral = central.connect(wearable.identifier());
        notifyCharacteristic = central.discover(peripheral, wearable.serviceUUID(), wearable.notifyUUID());
        writeCharacteristic = central.discover(peripheral, wearable.serviceUUID(), wearable.writeUUID());
        if (notifyCharacteristic) {
            central.onQueue([&] { peripheral->setNotifyValue(true, notifyCharacteristic); });
            central.flush();
        }
    }

    bool ready() const {
        return writeCharacteristic && notifyCharacteristic && notifyCharacteristic->isNotifying();
    }

    /// Writes `command` as the link does (packets back to back, or the whole frame) and lets the
    /// wearable answer.
    void send(const BLECommand& command) {
        const BLEPacketizer packetizer(20, 19);
        auto packets = command.requiresPacketizing ? packetizer.packetize(command.data)
                                                   : std::vector<Bytes>{command.data};
        central.onQueue([&] {
            for (const auto& packet : packets) {
                peripheral->writeValue(packet, writeCharacteristic, platform::WriteType::withoutResponse);
            }
        });
        central.flush();
    }
    void write(const Bytes& packet) {
        central.onQueue([&] {
            peripheral->writeValue(packet, writeCharacteristic, platform::WriteType::withoutResponse);
        });
        central.flush();
    }

    /// Every notification of the command channel, as received.
    std::vector<Bytes> notifications() const { return central.delegate()->values(); }

    /// The notifications joined into whole items, as the inbound data pump does.
    std::vector<Bytes> frames() const {
        std::vector<Bytes> items;
        FrameReassemblyState state;
        for (const auto& notification : notifications()) {
            if (notification.empty()) continue;
            auto item = state.pending ? BLEPacketizer::reassembleNext(notification, state)
                                      : BLEPacketizer::reassembleFirst(notification, state);
            if (item) items.push_back(*item);
        }
        return items;
    }

    testing::CentralHarness central;
    std::shared_ptr<platform::Peripheral> peripheral;
    std::shared_ptr<platform::Characteristic> writeCharacteristic;
    std::shared_ptr<platform::Characteristic> notifyCharacteristic;
};

}  // namespace qzble::sim
