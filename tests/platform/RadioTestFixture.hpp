/*
 * Base fixture for the platform tests. It gives each test a manual clock scope and a fresh
 * simulated radio, and it builds a watch peripheral that advertises under a name and offers the
 * services named by kUartService and kFotaService. The derived tests rely on the characteristic
 * properties declared here.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/BluetoothTestSupport.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble::platform {

inline const BluetoothUUID kUartService{"6e400001-b5a3-f393-e0a9-e50e24dcca9e"};
inline const BluetoothUUID kUartWrite{"6e400002-b5a3-f393-e0a9-e50e24dcca9e"};
inline const BluetoothUUID kUartNotify{"6e400003-b5a3-f393-e0a9-e50e24dcca9e"};
inline const BluetoothUUID kFotaService{"FF12"};
inline const BluetoothUUID kFotaStart{"FF13"};
inline const BluetoothUUID kFotaNotify{"FF14"};
inline const BluetoothUUID kFotaData{"FF15"};

using Kind = testing::BluetoothEvent::Kind;

/// A manual clock, a powered-on radio and helpers to put a typical watch on the air.
class RadioTest : public ::testing::Test {
  protected:
    // The property table decides which requests the device accepts: kFotaStart is write-only,
    // kFotaNotify only notifies, and kFotaData only takes writes without response.
    static SimulatedPeripheralConfig watchConfig(std::string name = "Watch") {
        SimulatedPeripheralConfig config;
        config.name = name;
        config.advertisement.localName = name;
        config.advertisement.manufacturerData = Bytes{0xFF, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        config.advertisement.rssi = -42;
        config.services = {
            {kUartService,
             {{kUartWrite, CharacteristicProperties::write | CharacteristicProperties::writeWithoutResponse},
              {kUartNotify, CharacteristicProperties::notify}}},
            {kFotaService,
             {{kFotaStart, CharacteristicProperties::write},
              {kFotaNotify, CharacteristicProperties::notify},
              {kFotaData, CharacteristicProperties::writeWithoutResponse}}},
        };
        return config;
    }

    // Adds the watch to this test's radio and returns its simulated side, which scripts answers
    // and sends notifications.
    std::shared_ptr<SimulatedPeripheral> addWatch(std::string name = "Watch") {
        return radio->addPeripheral(watchConfig(std::move(name)));
    }

    std::unique_ptr<testing::CentralHarness> makeCentral() {
        auto harness = std::make_unique<testing::CentralHarness>(radio);
        return harness;
    }

    // Members are initialised in declaration order, so the clock scope exists before the radio is
    // made and outlives it.
    async::ManualClockScope clock;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
};

}  // namespace qzble::platform
