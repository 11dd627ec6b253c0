/*
 * Sets up CoreBluetoothPeripheralSession over the simulated radio. connect adds a peripheral,
 * connects it through a fresh CentralHarness and calls makeSession. makeSession builds the
 * session, its command-queue coordinator and its raw-data streams, then installs the session as
 * the peripheral's delegate. Tests then call prepared() to run prepare and wipe the recorded
 * writes, calls and log. line(), untaggedMessages(), drainRaw() and callCount() check what
 * followed.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/BluetoothTestSupport.hpp"
#include "common/RecordingLogger.hpp"
#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"
#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble::linktest {

inline const platform::BluetoothUUID kUartService{"6e400001-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kUartWrite{"6e400002-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kUartNotify{"6e400003-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kFotaService{"FF12"};
inline const platform::BluetoothUUID kFotaStart{"FF13"};
inline const platform::BluetoothUUID kFotaNotify{"FF14"};
inline const platform::BluetoothUUID kFotaData{"FF15"};

/// A watch with the command channel and the secondary firmware channel.
inline platform::SimulatedPeripheralConfig watchConfig() {
    using platform::CharacteristicProperties;
    platform::SimulatedPeripheralConfig config;
    config.name = "Watch";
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

/// A peripheral session over a connected simulated watch, sharing the central's queue, with a
/// recording logger and two raw-data streams. Time is manual: scripted delays only pass when a
/// test advances the clock.
class PeripheralSessionTest : public ::testing::Test {
  protected:
    // Serves as both the session ID and the MAC in the connection context, so both fields in
    // line() show it.
    static constexpr const char* kMac = "AA:BB:CC:DD:EE:FF";

    void SetUp() override { connect(watchConfig()); }

    void TearDown() override {
        // Ends any session a test left running, on the harness queue, before the fixture's members
        // are destroyed.
        if (session) harness->onQueue([&] { session->terminate(QZBLEError::notConnected()); });
    }

    void connect(platform::SimulatedPeripheralConfig config,
                 BLEServiceConfiguration profile = BLEServiceConfiguration::nordicUART()) {
        device = radio->addPeripheral(std::move(config));
        harness = std::make_unique<testing::CentralHarness>(radio);
        peripheral = harness->connect(device->identifier());
        // A failed ASSERT returns from connect before makeSession runs, and gtest then skips the
        // test body.
        ASSERT_EQ(peripheral->state(), platform::PeripheralState::connected);
        makeSession(std::move(profile));
    }

    void makeSession(BLEServiceConfiguration profile) {
        // Each of the two raw streams yields one producer that is kept twice: once in rawFeeds for
        // drainRaw, and once handed to the session.
        std::vector<CoreBluetoothPeripheralSession::RawDataContinuation> feeds;
        for (auto& stream : rawStreams) {
            auto [consumer, producer] = async::AsyncStream<Bytes>::makeStream();
            stream.emplace(std::move(consumer));
            rawFeeds.push_back(producer);
            feeds.push_back(producer);
        }
        // Generation 3 and the MAC given here are what line() writes into every expected log line.
        const ConnectionToken token(device->identifier(), QZBLESessionID(kMac), 3);
        session = std::make_shared<CoreBluetoothPeripheralSession>(
            peripheral, std::move(profile), BLEPacketizer(20, 19), logger, std::move(feeds),
            QZBLEConnectionLogContext(token, kMac, QZConnectionPurpose::firstConnect, startedAt),
            harness->queue());
        commandQueue = CoreBluetoothPeripheralSession::makeCommandQueue(session, 300'000'000);
        // Set on the harness queue, like the fixture's other calls into the central's objects.
        harness->onQueue([&] { peripheral->setDelegate(session); });
        // Forgets the setup traffic, so tests count only calls made after this point.
        radio->clearCalls();
    }

    // Runs prepare, then discards the writes, calls and log lines it produced, so a test sees only
    // what follows.
    void prepared() {
        session->prepare();
        device->clearReceivedWrites();
        radio->clearCalls();
        logger->clear();
    }

    /// The connection context every connection line of this session carries, as of now.
    std::string line(const std::string& stage, const std::optional<std::string>& code = std::nullopt) const {
        // For a stage S this yields "S sessionID=AA:BB:CC:DD:EE:FF peripheralID=<uuid>
        // generation=3 mac=AA:BB:CC:DD:EE:FF purpose=firstConnect elapsedMs=N", with "
        // errorCode=C" appended when a code is given.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(async::wallNow() - startedAt);
        std::string text = stage + " sessionID=" + kMac +
                           " peripheralID=" + device->identifier().uuidString() +
                           " generation=3 mac=" + kMac +
                           " purpose=firstConnect elapsedMs=" + std::to_string(elapsed.count());
        if (code) text += " errorCode=" + *code;
        return text;
    }

    std::vector<std::string> untaggedMessages() const {
        std::vector<std::string> out;
        for (const auto& entry : logger->lines())
            if (!entry.tag) out.push_back(entry.message);
        return out;
    }

    /// Everything the raw stream `index` holds right now, in order.
    std::vector<Bytes> drainRaw(std::size_t index) {
        // The marker is queued after whatever is already in the stream, so reading up to it
        // returns exactly the values present now without waiting for more.
        const Bytes marker{0xDE, 0xAD};
        rawFeeds[index].yield(marker);
        std::vector<Bytes> out;
        while (auto value = rawStreams[index]->next()) {
            if (*value == marker) break;
            out.push_back(*value);
        }
        return out;
    }

    std::size_t callCount(platform::RadioCall::Kind kind) const { return radio->calls(kind).size(); }

    // Declared first so that, by member order, it is constructed before and destroyed after every
    // member below, startedAt included.
    async::ManualClockScope clock;
    const std::chrono::system_clock::time_point startedAt = async::wallNow();
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    std::shared_ptr<platform::SimulatedPeripheral> device;
    std::unique_ptr<testing::CentralHarness> harness;
    std::shared_ptr<platform::Peripheral> peripheral;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Filled by makeSession; each entry holds the consuming end of a stream whose producer sits in
    // rawFeeds at the same index.
    std::optional<async::AsyncStream<Bytes>> rawStreams[2];
    std::vector<async::AsyncStream<Bytes>::Continuation> rawFeeds;
    std::shared_ptr<CoreBluetoothPeripheralSession> session;
    std::shared_ptr<BLECommandQueueCoordinator> commandQueue;
};

}  // namespace qzble::linktest
