// Manager epochs: when the transport replaces its central manager, and the one restart of a
// connect whose drain ran out.

#include <gtest/gtest.h>

#include "link/CoreBluetoothTransportTestSupport.hpp"

namespace qzble::test {
namespace {

using platform::ManagerState;
using platform::RadioCall;
using platform::SimulatedReply;
using namespace std::chrono_literals;

// A disconnect, a failed connect and a timed-out scan must all run on the first central; none of
// them may make the transport create another.
TEST_F(TransportTest, WithoutStalePeripheralsTheCentralIsNeverReplaced) {
    auto watch = addWatch();
    discover(watch);
    auto session = connectAsync(deviceFor(watch)).value();
    transport->disconnect(*session.connectionToken);
    // The connect fails with no platform error attached.
    watch->scriptConnect(SimulatedReply::failure(nullptr));
    EXPECT_TRUE(errorOf([&] { connectAsync(deviceFor(watch)).value(); }));
    QZScanOptions options;
    // A zero time-out ends the scan with scanTimedOut instead of letting it run.
    options.timeout = 0;
    auto scan = transport->scan(options);
    EXPECT_EQ(errorOf([&] {
                  while (scan.next()) {
                  }
              }),
              QZBLEError::scanTimedOut());
    // Runs the queued work, so any late central creation would be counted.
    flush();
    EXPECT_EQ(radio().centralsCreated(), 1u);
}

// The first link's cancel never completes, so the second connect sits in its drain until the drain
// runs out and the connect restarts once on a new central.
TEST_F(TransportTest, ARestartedConnectWhosePeripheralIsGoneFailsWithDeviceNotFound) {
    auto watch = addWatch();
    connectAsync(deviceFor(watch)).value();
    watch->scriptCancel(SimulatedReply::never());
    auto waiting = connectAsync(deviceFor(watch));
    ASSERT_TRUE(waitForLog("transport connect.drain"));

    // The new central waits for its state (a central reset would end the links: "unknown" keeps
    // them); meanwhile the watch leaves the air.
    radio().setPowerState(ManagerState::unknown);
    // Moves the clock far enough for the drain to run out, which makes the transport replace its
    // central.
    ASSERT_TRUE(advance(1, 15s));
    ASSERT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 2u; }));
    // The watch is removed before power returns, so the new central's lookup finds nothing.
    radio().removePeripheral(watch->identifier());
    radio().setPowerState(ManagerState::poweredOn);

    EXPECT_EQ(errorOf([&] { waiting.value(); }), QZBLEError::deviceNotFound());
    // The last peripheral lookup was made on central 2, so the restart searched on the new central
    // and not the old one.
    EXPECT_EQ(radio().calls(RadioCall::Kind::retrievePeripherals).back().central, 2u);
}

// The restarted connect is cancelled while it still waits for the new central's state.
TEST_F(TransportTest, ARestartedConnectThatIsCancelledMeanwhileIsDropped) {
    auto watch = addWatch();
    connectAsync(deviceFor(watch)).value();
    watch->scriptCancel(SimulatedReply::never());
    auto operation = TransportConnectionOperation::make();
    auto waiting = connectAsync(deviceFor(watch), connectOptions(), operation);
    ASSERT_TRUE(waitForLog("transport connect.drain"));
    radio().setPowerState(ManagerState::unknown);
    ASSERT_TRUE(advance(1, 15s));
    ASSERT_TRUE(eventually(*queue, [&] { return radio().centralsCreated() == 2u; }));

    // Cancels by the operation's ID and the peripheral's identifier, the pair the connect was
    // started with.
    transport->cancelConnection(operation->id, watch->identifier());
    EXPECT_EQ(errorOf([&] { waiting.value(); }), connectionCancelled());
    // Counts the connect calls made so far, to compare after power returns.
    const auto connectsBefore = calls(RadioCall::Kind::connect);
    radio().setPowerState(ManagerState::poweredOn);
    // The second "powered on" report comes from the new central, so its state has been handled.
    ASSERT_TRUE(waitForLog("bluetooth powered on", 2));
    flush();
    // No connect call followed the power-on: the cancelled restart was dropped and not resumed.
    EXPECT_EQ(calls(RadioCall::Kind::connect), connectsBefore);
}

}  // namespace
}  // namespace qzble::test
