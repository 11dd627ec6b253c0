// Resolution of a peripheral object by identifier: preferred, then remembered, then retrieved.

#include <gtest/gtest.h>

#include "common/BluetoothTestSupport.hpp"
#include "qzble/link/detail/TransportRecords.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble {
namespace {

// Two simulated peripherals share one radio, with a central harness over it and the
// TransportRecords under test. The records keep what they remember for the whole test.
class PeripheralRegistryTest : public ::testing::Test {
  protected:
    async::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    std::shared_ptr<platform::SimulatedPeripheral> watch = radio->addPeripheral({});
    std::shared_ptr<platform::SimulatedPeripheral> other = radio->addPeripheral({});
    testing::CentralHarness harness{radio};
    detail::TransportRecords records;

    // Gets the platform object the central hands out for id, working on the harness queue where
    // central calls are made.
    std::shared_ptr<platform::Peripheral> retrieve(const UUID& id) {
        std::shared_ptr<platform::Peripheral> found;
        harness.onQueue([&] { found = harness.central().retrievePeripherals({id}).at(0); });
        return found;
    }
    // With withCentral false, resolve receives a null central, so it can only use the preferred
    // object or what the records remember.
    std::shared_ptr<platform::Peripheral> resolve(const UUID& id,
                                                  const std::shared_ptr<platform::Peripheral>& preferred,
                                                  bool withCentral) {
        std::shared_ptr<platform::Peripheral> found;
        harness.onQueue(
            [&] { found = records.resolve(id, preferred, withCentral ? &harness.central() : nullptr); });
        return found;
    }
};

TEST_F(PeripheralRegistryTest, PreferredThenRememberedThenRetrieved) {
    const auto watchObject = retrieve(watch->identifier());
    const auto otherObject = retrieve(other->identifier());

    // A preferred peripheral of another identifier is ignored; without a central nothing is found.
    EXPECT_EQ(resolve(watch->identifier(), otherObject, false), nullptr);
    // A failed resolve remembers nothing.
    EXPECT_TRUE(records.peripherals.empty());

    EXPECT_EQ(resolve(watch->identifier(), watchObject, false), watchObject);
    // The matching preferred object was stored, so it is found again with no preferred object and
    // no central.
    EXPECT_EQ(resolve(watch->identifier(), nullptr, false), watchObject) << "remembered";

    // Clears the recorded calls so the count below covers only this resolve.
    radio->clearCalls();
    const auto retrieved = resolve(other->identifier(), nullptr, true);
    ASSERT_NE(retrieved, nullptr);
    EXPECT_EQ(retrieved->identifier(), other->identifier());
    EXPECT_EQ(radio->calls(platform::RadioCall::Kind::retrievePeripherals).size(), 1u);
    EXPECT_EQ(resolve(other->identifier(), nullptr, false), retrieved)
        << "a retrieved peripheral is remembered";

    // An identifier the radio does not know yields null, even with a central.
    EXPECT_EQ(resolve(UUID::random(), nullptr, true), nullptr);
}

}  // namespace
}  // namespace qzble
