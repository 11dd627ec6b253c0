/*
 * Exercises the peripheral session against a simulated radio. It covers prepare's discovery and
 * notify steps with their log lines and errors, how command frames and raw writes reach the write
 * characteristic, and pacing against the write-without-response buffer. It also covers the
 * additional service and notify state, writes with response, and the inert state after terminate.
 * The helpers at the top turn a throwing body into an exception_ptr and extract a QZBLEError from
 * it, so cases compare errors by value. Pending work is driven through the harness queue and test
 * clock: waitForPending counts armed timers, while advance and flush move time and run queued
 * callbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LinkTestHelpers.hpp"
#include "PeripheralSessionTestFixture.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::linktest {
namespace {

using namespace std::chrono_literals;
using platform::CharacteristicProperties;
using platform::RadioCall;
using platform::SimulatedReply;
using platform::WriteType;

// An attribute-domain platform error whose text comes back as its localized description, as the
// write-refusal case checks.
std::exception_ptr platformError(const char* text) {
    return platform::makePlatformError(platform::kAttributeErrorDomain, 14, text);
}

// Runs body and returns what it threw, or a null pointer if it returned normally.
template <class F>
std::exception_ptr failureOf(F&& body) {
    try {
        body();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A null pointer, or any exception that is not a QZBLEError, gives nullopt. A comparison with an
// expected error therefore fails when the wrong type was thrown.
std::optional<QZBLEError> qzErrorOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const QZBLEError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// ---- prepare ----------------------------------------------------------------------------------------

TEST_F(PeripheralSessionTest, PrepareDiscoversTheCommandChannelAndEnablesNotifications) {
    session->prepare();

    // Service discovery is filtered to the command service alone, and characteristic discovery to
    // its write and notify characteristics.
    const auto services = radio->calls(RadioCall::Kind::discoverServices);
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].uuids, std::optional(std::vector{kUartService}));
    const auto characteristics = radio->calls(RadioCall::Kind::discoverCharacteristics);
    ASSERT_EQ(characteristics.size(), 1u);
    EXPECT_EQ(characteristics[0].uuids, std::optional(std::vector{kUartWrite, kUartNotify}));
    EXPECT_TRUE(device->isSubscribed(kUartNotify));

    // Six transport lines appear in step order, each start before its success. Only the service
    // discovery start names a UUID.
    EXPECT_EQ(untaggedMessages(), (std::vector<std::string>{
                                      line("transport service.discovery.start") +
                                          " serviceUUID=6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                      line("transport service.discovery.success"),
                                      line("transport characteristic.discovery.start"),
                                      line("transport characteristic.discovery.success"),
                                      line("transport notify.enable.start"),
                                      line("transport notify.enable.success"),
                                  }));
}

TEST_F(PeripheralSessionTest, ShortFormProfileUUIDsMatchTheirExpandedCharacteristics) {
    // The session from SetUp is dropped before connecting again with the changed config.
    session.reset();
    auto config = watchConfig();
    // The extra service declares its characteristics by 16-bit short forms. Preparing for the isp
    // profile must still find FF04 and subscribe to it.
    config.services.push_back(
        {platform::BluetoothUUID("00001234-0000-1000-8000-00805f9b34fb"),
         {{platform::BluetoothUUID("FF02"), CharacteristicProperties::writeWithoutResponse},
          {platform::BluetoothUUID("FF04"), CharacteristicProperties::notify}}});
    connect(config, BLEServiceConfiguration::isp());
    session->prepare();
    EXPECT_TRUE(device->isSubscribed(platform::BluetoothUUID("ff04")));
}

// script runs twice per case: first without a device, to edit the config before connecting, then
// with the connected device, to script failing replies.
struct PrepareFailureCase {
    const char* name;
    void (*script)(platform::SimulatedPeripheralConfig&, platform::SimulatedPeripheral*);
    QZBLEError expected;
    const char* stage;
    const char* code;
};

class PrepareFailureTest : public PeripheralSessionTest,
                           public ::testing::WithParamInterface<PrepareFailureCase> {
  protected:
    // Left empty so the base SetUp does not run and each case connects with its own config.
    void SetUp() override {}
};

TEST_P(PrepareFailureTest, FailsWithTheStepsErrorAndLogsItsFailureLine) {
    const auto& c = GetParam();
    auto config = watchConfig();
    c.script(config, nullptr);
    connect(config);
    c.script(config, device.get());

    const auto error = qzErrorOf(failureOf([&] { session->prepare(); }));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.expected) << error->what();
    ASSERT_FALSE(untaggedMessages().empty());
    // The failure line is the last untagged message, and exactly one line carries an error code.
    EXPECT_EQ(untaggedMessages().back(), line(c.stage, c.code));
    EXPECT_EQ(logger->linesContaining("errorCode=").size(), 1u);
}

// Each discovery step fails in two ways. A platform error becomes an error carrying its text,
// while a missing service or characteristic becomes the plain discovery error. Both discovery
// steps log the ServiceNotFound code.
const PrepareFailureCase kPrepareFailures[] = {
    {"ServiceDiscoveryError",
     +[](platform::SimulatedPeripheralConfig&, platform::SimulatedPeripheral* d) {
         if (d) d->scriptServiceDiscovery(SimulatedReply::failure(platformError("discovery refused")));
     },
     QZBLEError::serviceNotFound("discovery refused"), "transport service.discovery.failure",
     "ServiceNotFound"},
    {"ServiceMissing",
     +[](platform::SimulatedPeripheralConfig& config, platform::SimulatedPeripheral*) {
         // Removes the first service, the command service, so discovery succeeds without finding
         // it.
         config.services.erase(config.services.begin());
     },
     QZBLEError::serviceDiscoveryFailed(), "transport service.discovery.failure", "ServiceNotFound"},
    {"CharacteristicDiscoveryError",
     +[](platform::SimulatedPeripheralConfig&, platform::SimulatedPeripheral* d) {
         if (d)
             d->scriptCharacteristicDiscovery(kUartService,
                                              SimulatedReply::failure(platformError("gatt busy")));
     },
     QZBLEError::serviceNotFound("gatt busy"), "transport characteristic.discovery.failure",
     "ServiceNotFound"},
    {"NotifyCharacteristicMissing",
     +[](platform::SimulatedPeripheralConfig& config, platform::SimulatedPeripheral*) {
         // Drops the command service's last characteristic, the notify one.
         config.services[0].characteristics.pop_back();
     },
     QZBLEError::characteristicDiscoveryFailed(), "transport characteristic.discovery.failure",
     "ServiceNotFound"},
    {"NotifyError",
     +[](platform::SimulatedPeripheralConfig&, platform::SimulatedPeripheral* d) {
         if (d) d->scriptNotify(kUartNotify, SimulatedReply::failure(platformError("not permitted")));
     },
     QZBLEError::notifyFailed("not permitted"), "transport notify.enable.failure", "NotifyFailed"},
    {"NotifyLeftOff",
     +[](platform::SimulatedPeripheralConfig&, platform::SimulatedPeripheral* d) {
         // The notify reply carries no error, yet notifications stay off.
         if (d) d->scriptNotify(kUartNotify, SimulatedReply::failure(nullptr));
     },
     QZBLEError::notifySetupFailed(), "transport notify.enable.failure", "NotifyFailed"},
};

INSTANTIATE_TEST_SUITE_P(Steps, PrepareFailureTest, ::testing::ValuesIn(kPrepareFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- commands -----------------------------------------------------------------------------------------

TEST_F(PeripheralSessionTest, CommandsAreWrittenWholeOrAsBackToBackPackets) {
    prepared();
    struct Case {
        std::size_t frameLength;
        bool requiresPacketizing;
        std::vector<std::size_t> writes;
    };
    // Packetized, 45 bytes split as 20 + 19 + 6 frame bytes, and the continuations each gain a
    // sequence byte, giving writes of 20, 20 and 7. Unpacketized, the frame is one 45-byte write.
    // Exactly 20 bytes fits one packet, and an empty frame writes nothing.
    const Case cases[] = {
        {45, true, {20, 20, 7}},
        {45, false, {45}},
        {20, true, {20}},
        {0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.frameLength << (c.requiresPacketizing ? " packetized" : " whole"));
        BLECommand command;
        command.data = counting(c.frameLength, 0xAB);
        command.requiresPacketizing = c.requiresPacketizing;
        // No response is expected, so execute returns nullopt once the frame is handed over.
        EXPECT_EQ(session->execute(command), std::nullopt);

        const auto writes = device->receivedWrites();
        ASSERT_EQ(writes.size(), c.writes.size());
        const auto packets = c.requiresPacketizing ? BLEPacketizer(20, 19).packetize(command.data)
                                                   : std::vector<Bytes>{command.data};
        for (std::size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].data.size(), c.writes[i]);
            EXPECT_EQ(writes[i].data, packets[i]);
            EXPECT_EQ(writes[i].characteristic, kUartWrite);
            EXPECT_EQ(writes[i].type, WriteType::withoutResponse);
        }
        // Cleared so the next case's write count starts at zero.
        device->clearReceivedWrites();
    }
}

TEST_F(PeripheralSessionTest, SendsAndRawWritesNeedTheDiscoveredChannel) {
    BLECommand command;
    command.data = hex("AB 00 03 FF 91 80 00");
    // Before prepare, commands, raw writes and lookups all fail with the same error, and nothing
    // is written.
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->execute(command); })),
              QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->writeRaw(hex("01 02")); })),
              QZBLEError::characteristicDiscoveryFailed());
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->characteristic("FF12", "FF13"); })),
              QZBLEError::characteristicDiscoveryFailed());
    EXPECT_TRUE(device->receivedWrites().empty());

    prepared();
    const Bytes raw = counting(50);
    session->writeRaw(raw);
    const auto writes = device->receivedWrites();
    ASSERT_EQ(writes.size(), 1u) << "raw writes are never packetized";
    EXPECT_EQ(writes[0].data, raw);
    EXPECT_EQ(writes[0].type, WriteType::withoutResponse);
    EXPECT_TRUE(logger->lines().empty()) << "raw writes are not logged";
}

// The link's buffer of writes without response is smaller than a command: packets go out while
// the peripheral can take them and wait for its readiness otherwise, so none is lost and the
// command completes only once its last packet was handed over.
TEST_F(PeripheralSessionTest, PacketsArePacedOnTheLinksReadinessAndNoneIsLost) {
    prepared();
    std::atomic<int> readyCalls = 0;
    session->setWriteWithoutResponseReadyHandler([&] { ++readyCalls; });
    // Two writes fit before the simulated buffer is full. The 10 ms value is the drain step that
    // the advance calls below step through.
    device->setWriteWithoutResponseBuffer(2, 10ms);

    BLECommand command;
    // 115 bytes = 20 + 19 × 5, so six packets.
    command.data = counting(20 + 19 * 5, 0xAB);  // six packets
    command.requiresPacketizing = true;
    async::Task<std::optional<Bytes>> caller([&] { return session->execute(command); });
    while (callCount(RadioCall::Kind::writeValue) < 2) std::this_thread::yield();
    // The caller thread issues the first two writes itself. Flushing then runs queued callbacks to
    // show the other four still wait for room.
    harness->flush();
    EXPECT_EQ(callCount(RadioCall::Kind::writeValue), 2u) << "four packets wait for room";
    EXPECT_FALSE(caller.isFinished());
    // Eight 10 ms steps drain enough to hand over the four waiting packets. The result is nullopt
    // because no response is expected.
    for (int i = 0; i < 8; ++i) harness->advance(10ms);  // each drain makes room for one more
    EXPECT_EQ(caller.value(), std::nullopt);
    for (int i = 0; i < 3; ++i) harness->advance(10ms);  // the buffer drains to the device

    EXPECT_EQ(device->droppedWriteCount(), 0u);
    const auto writes = device->receivedWrites();
    const auto packets = BLEPacketizer(20, 19).packetize(command.data);
    ASSERT_EQ(writes.size(), packets.size());
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].data, packets[i]) << i;
    EXPECT_GE(readyCalls.load(), 1) << "the host's handler still hears the readiness";
}

TEST_F(PeripheralSessionTest, AMultiKilobyteFrameAndARawWriteBehindItArriveWholeAndInOrder) {
    prepared();
    device->setWriteWithoutResponseBuffer(3);  // one write drains per turn of the queue

    BLECommand command;
    // 4096 bytes packetize into 216 packets: 20 bytes first, then 4076 bytes as 214 full 19-byte
    // continuations and one of 10.
    command.data = counting(4096, 0xEA);
    command.requiresPacketizing = true;
    async::Task<std::optional<Bytes>> caller([&] { return session->execute(command); });
    while (callCount(RadioCall::Kind::writeValue) == 0) std::this_thread::yield();
    // The raw write is issued while the frame is still being paced, and it must land after the
    // frame's last packet.
    async::Task<void> raw([&] { session->writeRaw(hex("01 02 03")); });
    EXPECT_EQ(caller.value(), std::nullopt);
    raw.value();
    // Extra turns of the queue let the buffer drain to the device.
    for (int i = 0; i < 10; ++i) harness->flush();

    EXPECT_EQ(device->droppedWriteCount(), 0u);
    const auto writes = device->receivedWrites();
    const auto packets = BLEPacketizer(20, 19).packetize(command.data);
    ASSERT_EQ(writes.size(), packets.size() + 1);
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(writes[i].data, packets[i]) << i;
        // Each continuation packet starts with a sequence byte. It is dropped here so the payloads
        // rejoin into the original frame.
        joined.insert(joined.end(), writes[i].data.begin() + (i == 0 ? 0 : 1), writes[i].data.end());
    }
    EXPECT_EQ(joined, command.data);
    EXPECT_EQ(writes.back().data, hex("01 02 03"));
}

TEST_F(PeripheralSessionTest, ACommandWaitingForRoomFailsWhenTheLinkEnds) {
    prepared();
    // A one-write buffer that drains only after a second. A 60-byte command, packetized as 20, 20,
    // 20 and 3 bytes, therefore stalls after its first write.
    device->setWriteWithoutResponseBuffer(1, 1s);

    BLECommand command;
    command.data = counting(60, 0xAB);
    command.requiresPacketizing = true;
    async::Task<std::optional<Bytes>> caller([&] { return session->execute(command); });
    while (callCount(RadioCall::Kind::writeValue) == 0) std::this_thread::yield();
    harness->flush();
    EXPECT_FALSE(caller.isFinished());
    EXPECT_EQ(callCount(RadioCall::Kind::writeValue), 1u) << "the rest wait for room";
    // Terminating while packets wait for room fails the caller with that error. Advancing past the
    // drain time then shows the waiting packets are never written.
    harness->onQueue([&] { session->terminate(QZBLEError::disconnectedDuringCommand()); });
    EXPECT_EQ(qzErrorOf(failureOf([&] { caller.value(); })), QZBLEError::disconnectedDuringCommand());
    harness->advance(5s);
    EXPECT_EQ(callCount(RadioCall::Kind::writeValue), 1u) << "nothing is written after the end";
}

// ---- additional service ---------------------------------------------------------------------------------

TEST_F(PeripheralSessionTest, AdditionalServiceIsDiscoveredWithAllCharacteristicsAndNotifying) {
    prepared();
    const auto set = session->discoverAdditionalService("FF12", "FF15", "FF14");
    ASSERT_TRUE(set.write && set.notify);
    EXPECT_EQ(set.write->uuid(), kFotaData);
    EXPECT_EQ(set.notify->uuid(), kFotaNotify);
    EXPECT_TRUE(device->isSubscribed(kFotaNotify));
    const auto characteristicCalls = radio->calls(RadioCall::Kind::discoverCharacteristics);
    ASSERT_EQ(characteristicCalls.size(), 1u);
    EXPECT_EQ(characteristicCalls[0].uuids, std::nullopt) << "all characteristics of the additional service";
    // The only log line is the secondary notify line, with no transport lines.
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"secondary notify enabled"});

    // Found characteristics can be looked up afterwards.
    EXPECT_EQ(session->characteristic("FF12", "FF13")->uuid(), kFotaStart);
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->characteristic("FF12", "FF99"); })),
              QZBLEError::characteristicDiscoveryFailed());
}

TEST_F(PeripheralSessionTest, AdditionalServiceFailuresAreSilent) {
    prepared();
    struct Case {
        const char* service;
        const char* write;
        const char* notify;
        QZBLEError expected;
    };
    // An unknown service, an unknown write characteristic and an unknown notify characteristic
    // each fail. Below, a platform error during service discovery keeps its text.
    const Case cases[] = {
        {"FF99", "FF15", "FF14", QZBLEError::serviceDiscoveryFailed()},
        {"FF12", "FF16", "FF14", QZBLEError::characteristicDiscoveryFailed()},
        {"FF12", "FF15", "FF17", QZBLEError::characteristicDiscoveryFailed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service + std::string(c.write) + c.notify);
        EXPECT_EQ(
            qzErrorOf(failureOf([&] { session->discoverAdditionalService(c.service, c.write, c.notify); })),
            c.expected);
    }
    device->scriptServiceDiscovery(SimulatedReply::failure(platformError("busy")));
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->discoverAdditionalService("FF12", "FF15", "FF14"); })),
              QZBLEError::serviceNotFound("busy"));
    // None of these failures logs anything, and the notify characteristic is never subscribed.
    EXPECT_TRUE(logger->lines().empty());
    EXPECT_FALSE(device->isSubscribed(kFotaNotify));
}

TEST_F(PeripheralSessionTest, CallTranslationChannelIsPreparedAsTheAdditionalService) {
    session.reset();
    auto config = watchConfig();
    config.services.push_back({platform::BluetoothUUID("00000001-0000-1000-8000-00805F9B34FB"),
                               {{platform::BluetoothUUID("00000002-0000-1000-8000-00805F9B34FB"),
                                 CharacteristicProperties::writeWithoutResponse},
                                {platform::BluetoothUUID("00000004-0000-1000-8000-00805F9B34FB"),
                                 CharacteristicProperties::notify}}});
    connect(config);
    prepared();
    // The session is used through its call-translation interface. Preparing with the default
    // profile subscribes to the notify characteristic of the service added above.
    CallTranslationAudioChannelPreparing& channel = *session;
    channel.prepareCallTranslationAudioChannel({std::string(CallTranslationGATTProfile::defaultServiceUUID),
                                                std::string(CallTranslationGATTProfile::defaultWriteUUID),
                                                std::string(CallTranslationGATTProfile::defaultNotifyUUID)});
    EXPECT_TRUE(device->isSubscribed(platform::BluetoothUUID("00000004-0000-1000-8000-00805F9B34FB")));
    // A service the device lacks makes preparation throw.
    EXPECT_THROW(channel.prepareCallTranslationAudioChannel(
                     {"0000AAAA-0000-1000-8000-00805F9B34FB",
                      std::string(CallTranslationGATTProfile::defaultWriteUUID),
                      std::string(CallTranslationGATTProfile::defaultNotifyUUID)}),
                 QZBLEError);
}

// Switching one channel's notifications off logs the failure but leaves a request that waits for
// another channel's notifications alone.
TEST_F(PeripheralSessionTest, NotificationFailureOnlyFailsTheRequestOfItsCharacteristic) {
    prepared();
    session->discoverAdditionalService("FF12", "FF15", "FF14");
    logger->clear();

    // The additional request waits for its notifications while the command channel's go off.
    device->scriptNotify(kFotaNotify, SimulatedReply::success(1s));
    async::Task<std::shared_ptr<platform::Characteristic>> additional(
        [&] { return session->discoverAdditionalService("FF12", "FF15", "FF14").notify; });
    ASSERT_TRUE(clock->waitForPending(1));
    // Turning the command channel's notifications off logs only that channel's failure line. The
    // pending additional request is not touched.
    session->setNotifyValue(false, session->characteristic("6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                                           "6e400003-b5a3-f393-e0a9-e50e24dcca9e"));
    harness->flush();
    EXPECT_EQ(untaggedMessages(),
              std::vector<std::string>{line("transport notify.enable.failure", "NotifyFailed")});
    harness->advance(1s);
    const auto additionalNotify = additional.value();
    EXPECT_EQ(additionalNotify->uuid(), kFotaNotify);

    // A new prepare waits for the command channel while the additional channel's notifications go off.
    logger->clear();
    device->scriptNotify(kUartNotify, SimulatedReply::success(1s));
    async::Task<void> preparing([&] { session->prepare(); });
    ASSERT_TRUE(clock->waitForPending(1));
    session->setNotifyValue(false, additionalNotify);
    harness->flush();
    EXPECT_TRUE(logger->contains(line("transport notify.enable.failure", "NotifyFailed")));
    harness->advance(1s);
    EXPECT_NO_THROW(preparing.value());
    EXPECT_TRUE(logger->contains(line("transport notify.enable.success")));

    // The switched-off additional channel is forgotten: once its notifications are back on, its
    // values take the ordinary road even with a handler installed.
    session->setSecondaryNotifyHandler(
        [](const Bytes&) { ADD_FAILURE() << "handler of a channel that was switched off"; });
    session->setNotifyValue(true, additionalNotify);
    harness->flush();
    harness->advance(1s);  // the scripted answer of that notify characteristic
    EXPECT_EQ(device->notify(kFotaNotify, hex("01 02")), 1u);
    harness->flush();
    // The value reaches raw stream 0, and the handler is never called.
    EXPECT_EQ(drainRaw(0), std::vector<Bytes>{hex("01 02")});
}

TEST_F(PeripheralSessionTest, NotificationStateUpdatesWithoutAWaitingRequest) {
    session.reset();
    auto config = watchConfig();
    // Adds a second notify characteristic, FF16, to the additional service.
    config.services[1].characteristics.push_back(
        {platform::BluetoothUUID("FF16"), CharacteristicProperties::notify});
    connect(config);
    prepared();
    session->discoverAdditionalService("FF12", "FF15", "FF14");
    logger->clear();

    // Another characteristic of the additional service: nothing happens, nothing is logged.
    session->setNotifyValue(true, session->characteristic("FF12", "FF16"));
    harness->flush();
    EXPECT_TRUE(device->isSubscribed(platform::BluetoothUUID("FF16")));
    EXPECT_TRUE(logger->lines().empty());

    // The command channel's notify characteristic still reports its success line.
    session->setNotifyValue(true, session->characteristic("6e400001-b5a3-f393-e0a9-e50e24dcca9e",
                                                          "6e400003-b5a3-f393-e0a9-e50e24dcca9e"));
    harness->flush();
    EXPECT_EQ(logger->messages(), std::vector<std::string>{line("transport notify.enable.success")});
}

// ---- writes with response -------------------------------------------------------------------------------

TEST_F(PeripheralSessionTest, WritesWithResponse) {
    prepared();
    session->discoverAdditionalService("FF12", "FF15", "FF14");
    const auto start = session->characteristic("FF12", "FF13");

    // A write with response to the start characteristic returns after the simulated device's
    // reply.
    session->write(hex("01 02 03"), start, WriteType::withResponse);
    ASSERT_EQ(device->receivedWrites().size(), 1u);
    EXPECT_EQ(device->receivedWrites()[0].type, WriteType::withResponse);
    EXPECT_EQ(device->receivedWrites()[0].characteristic, kFotaStart);

    // A refusal is the platform's error, unchanged.
    device->scriptWrite(kFotaStart, SimulatedReply::failure(platformError("write refused")));
    const auto refused = failureOf([&] { session->write(hex("04"), start, WriteType::withResponse); });
    const auto platformFailure = platform::platformErrorOf(refused);
    ASSERT_TRUE(platformFailure.has_value());
    EXPECT_EQ(platformFailure->localizedDescription(), "write refused");

    // Only one write with response at a time; the pending one still completes on its answer.
    device->scriptWrite(kFotaStart, SimulatedReply::success(1s));
    async::Task<void> pending([&] { session->write(hex("05"), start, WriteType::withResponse); });
    ASSERT_TRUE(clock->waitForPending(1));
    // A second write while one is pending fails at once with writeFailed.
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->write(hex("06"), start, WriteType::withResponse); })),
              QZBLEError::writeFailed());
    harness->advance(1s);
    EXPECT_NO_THROW(pending.value());

    // Without response a write completes once handed over.
    session->write(hex("07"), session->characteristic("FF12", "FF15"), WriteType::withoutResponse);
    EXPECT_EQ(device->receivedWrites().back().data, hex("07"));
}

// ---- terminal path
// ------------------------------------------------------------------------------------------

TEST_F(PeripheralSessionTest, TerminateFailsEverythingWaitingWithTheFirstError) {
    prepared();
    session->discoverAdditionalService("FF12", "FF15", "FF14");
    const auto start = session->characteristic("FF12", "FF13");

    // Each of the three operations gets a 10-second reply so all of them are waiting.
    // waitForPending counts one more armed timer per operation.
    device->scriptWrite(kFotaStart, SimulatedReply::success(10s));
    device->scriptServiceDiscovery(SimulatedReply::success(10s));
    async::Task<void> write([&] { session->write(hex("01"), start, WriteType::withResponse); });
    ASSERT_TRUE(clock->waitForPending(1));
    async::Task<std::shared_ptr<platform::Characteristic>> additional(
        [&] { return session->discoverAdditionalService("FF12", "FF15", "FF14").notify; });
    ASSERT_TRUE(clock->waitForPending(2));
    BLECommand command;
    command.data = hex("AB 00 03 FF 91 80 00");
    command.expectsResponse = true;
    command.timeout = 5;
    async::Task<std::optional<Bytes>> executing([&] { return session->execute(command); });
    ASSERT_TRUE(clock->waitForPending(3));

    const auto terminal = QZBLEError::connectionFailed("link lost");
    // Two terminates in one queue turn: the first error is kept and the second is ignored.
    harness->onQueue([&] {
        session->terminate(terminal);
        session->terminate(QZBLEError::notConnected());
    });
    EXPECT_EQ(qzErrorOf(failureOf([&] { write.value(); })), terminal);
    EXPECT_EQ(qzErrorOf(failureOf([&] { additional.value(); })), terminal);
    EXPECT_EQ(qzErrorOf(failureOf([&] { executing.value(); })), terminal);
    // Terminate also detaches the session from its peripheral.
    EXPECT_EQ(peripheral->delegate(), nullptr);

    // Inert from now on: operations fail with the first error and touch nothing.
    radio->clearCalls();
    logger->clear();
    const auto expectTerminal = [&](const char* name, auto&& body) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qzErrorOf(failureOf(body)), terminal);
    };
    expectTerminal("prepare", [&] { session->prepare(); });
    expectTerminal("write", [&] { session->write(hex("02"), start, WriteType::withResponse); });
    expectTerminal("writeRaw", [&] { session->writeRaw(hex("02")); });
    expectTerminal("characteristic", [&] { session->characteristic("FF12", "FF13"); });
    expectTerminal("additional", [&] { session->discoverAdditionalService("FF12", "FF15", "FF14"); });
    expectTerminal("execute", [&] { session->execute(command); });
    // setNotifyValue does not throw, but like the calls above it must cause no radio call or log
    // line.
    session->setNotifyValue(false, start);
    harness->advance(20s);
    EXPECT_TRUE(radio->calls().empty());
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(PeripheralSessionTest, TerminateEndsAWaitingPrepare) {
    // Service discovery never answers, so prepare waits until it is terminated.
    device->scriptServiceDiscovery(SimulatedReply::never());
    async::Task<void> preparing([&] { session->prepare(); });
    ASSERT_TRUE(logger->waitForMessageContaining("transport service.discovery.start"));
    EXPECT_EQ(qzErrorOf(failureOf([&] { session->prepare(); })),
              QZBLEError::cancelledMessage("prepare already in progress"))
        << "a second prepare is turned away; the first keeps waiting";
    harness->onQueue([&] { session->terminate(QZBLEError::connectTimedOut()); });
    EXPECT_EQ(qzErrorOf(failureOf([&] { preparing.value(); })), QZBLEError::connectTimedOut());
}

TEST_F(PeripheralSessionTest, CallbacksOfAnotherPeripheralObjectAreIgnored) {
    // A second central on the same queue has its own object for the same device.
    auto otherDelegate = std::make_shared<testing::RecordingBluetoothDelegate>(harness->queue());
    auto otherCentral = radio->makeCentralManager(otherDelegate, harness->queue());
    harness->flush();
    std::shared_ptr<platform::Peripheral> other;
    harness->onQueue([&] {
        other = otherCentral->retrievePeripherals({device->identifier()}).at(0);
        otherCentral->connect(other, std::nullopt);
    });
    harness->flush();
    // A distinct object for the same device.
    ASSERT_NE(other, peripheral);
    harness->onQueue([&] {
        // The session becomes this object's delegate too, but its callbacks are ignored. No log
        // line and no characteristic discovery follow its service discovery.
        other->setDelegate(session);
        other->discoverServices(std::vector{kUartService});
    });
    harness->flush();
    EXPECT_TRUE(logger->lines().empty());
    EXPECT_TRUE(radio->calls(RadioCall::Kind::discoverCharacteristics).empty());
}

}  // namespace
}  // namespace qzble::linktest
