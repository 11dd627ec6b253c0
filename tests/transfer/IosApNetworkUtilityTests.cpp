/*
 * Tests the utility that joins a device's Wi-Fi access point and works out the device's IPv4
 * address. The pure address and text helpers are tested directly. Joins run as async tasks on a
 * simulated hotspot manager, interface list and local-network service, with a manual clock that
 * the fixture advances in poll-sized steps. Every log line is collected so tests can pin down the
 * order, the wording and what must never be written. The local-network permission request is
 * tested on its own, including its three-second fallback and racing outcomes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/platform/simulated/SimulatedNetwork.hpp"
#include "qzble/transfer/IosApNetworkUtility.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using Strategy = IosApNetworkUtility::DeviceIPStrategy;
using Kind = IosApNetworkUtilityError::Kind;
using platform::SimulatedHotspotManager;
using platform::SimulatedLocalNetwork;

// ---- address rules ----------------------------------------------------------------------------

struct AddressCase {
    // One row: the address text, whether it parses, and the gateway expected from it.
    const char* text;
    bool valid;
    const char* gateway;  // nullptr: none
};

class AddressRules : public ::testing::TestWithParam<AddressCase> {};

// Parsing and gateway inference run on the same text, so each row also checks that an address that
// fails to parse never gets a gateway.
TEST_P(AddressRules, ParseAndInferTheGateway) {
    const auto& c = GetParam();
    EXPECT_EQ(IosApNetworkUtility::parseIPv4Address(c.text).has_value(), c.valid) << c.text;
    const auto gateway = IosApNetworkUtility::inferGatewayAddress(c.text);
    if (c.gateway == nullptr) {
        EXPECT_FALSE(gateway.has_value()) << c.text;
    } else {
        EXPECT_EQ(gateway, std::optional<std::string>(c.gateway)) << c.text;
    }
}

// From the rows: an empty part between dots is passed over (192.168..4.1), a leading + or - is
// accepted while the value stays in 0 to 255, and the gateway keeps the first three parts as
// written with 1 as the last. A 169.254 address parses but gets no gateway.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressRules,
    ::testing::Values(AddressCase{"192.168.43.7", true, "192.168.43.1"},
                      AddressCase{"192.168.4", false, nullptr},
                      AddressCase{"192.168..4.1", true, "192.168.4.1"},
                      AddressCase{"+10.0.0.9", true, "+10.0.0.1"}, AddressCase{"-0.1.2.3", true, "-0.1.2.1"},
                      AddressCase{"-1.1.2.3", false, nullptr}, AddressCase{"256.1.1.1", false, nullptr},
                      AddressCase{"1.2.3.4.5", false, nullptr}, AddressCase{"a.b.c.d", false, nullptr},
                      AddressCase{"", false, nullptr}, AddressCase{"010.0.0.1", true, "010.0.0.1"},
                      AddressCase{"1.2.3.99999999999", false, nullptr},
                      AddressCase{"169.254.3.4", true, nullptr}, AddressCase{"+.1.2.3", false, nullptr}));

TEST(AddressRules, ValueSameNetworkAndSecondsText) {
    // The address packs high part first: 192, 168, 4, 1 give 0xC0A80401.
    EXPECT_EQ(IosApNetworkUtility::parseIPv4Address("192.168.4.1"), 0xC0A80401u);
    // Addresses that differ only in the last part count as the same network. A difference in the
    // third part, or text that does not parse, does not.
    EXPECT_TRUE(IosApNetworkUtility::isSameNetwork("192.168.4.20", "192.168.4.1"));
    EXPECT_FALSE(IosApNetworkUtility::isSameNetwork("192.168.5.20", "192.168.4.1"));
    EXPECT_FALSE(IosApNetworkUtility::isSameNetwork("192.168.4", "192.168.4.1"));
    // Whole numbers of seconds get a ".0" suffix, and fractions print as they are.
    EXPECT_EQ(IosApNetworkUtility::secondsText(8), "8.0");
    EXPECT_EQ(IosApNetworkUtility::secondsText(15), "15.0");
    EXPECT_EQ(IosApNetworkUtility::secondsText(0.5), "0.5");
    EXPECT_EQ(IosApNetworkUtility::secondsText(2.25), "2.25");
}

TEST(AddressRules, StrategiesWriteTheirLogForm) {
    // These strings are the exact strategy text that appears in the join-start log line.
    EXPECT_EQ(Strategy::fixed("10.0.0.2", true).text(), "fixed(deviceIP=10.0.0.2,waitForSubnet=true)");
    EXPECT_EQ(Strategy::fixedOrInferredGateway("10.0.0.2").text(),
              "fixedOrInferredGateway(fallbackDeviceIP=10.0.0.2)");
    EXPECT_EQ(Strategy::gateway("10.0.0.2").text(), "gateway(fallbackDeviceIP=10.0.0.2)");
}

TEST(SystemInterfaceAddresses, ListsTheLoopbackInterface) {
    const auto list = platform::SystemInterfaceAddresses().addresses();
    const bool hasLoopback = std::any_of(list.begin(), list.end(), [](const auto& entry) {
        return entry.isLoopback && entry.isIPv4 &&
               entry.numericHost == std::optional<std::string>("127.0.0.1");
    });
    EXPECT_TRUE(hasLoopback);
}

// ---- joins on the simulated platform ------------------------------------------------------------

/// Collects lines; late lines (the permission fallback writes from a task) may arrive after the
/// test, so the sink shares its storage.
class LineSink {
  public:
    // The closure holds its own copy of the shared state, so lines written after the test body
    // ends still have a live place to go.
    IosApNetworkUtility::LogSink sink() {
        return [state = state_](const std::string& line) {
            std::lock_guard lock(state->mutex);
            state->lines.push_back(line);
        };
    }
    // Returns a copy taken under the lock, so callers can search it while tasks go on writing.
    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        return state_->lines;
    }
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // An rfind that starts at position 0 can only match at the front, which makes it a prefix
    // test.
    std::size_t countStartingWith(const std::string& prefix) const {
        auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class WiFiJoin : public ::testing::Test {
  protected:
    // Hands the simulated services and the main queue to the platform the code under test sees.
    // With the browser set to ready, the permission check passes at once unless a test scripts
    // otherwise.
    WiFiJoin() {
        platform_.hotspot = hotspot_;
        platform_.interfaces = interfaces_;
        platform_.localNetwork = localNetwork_;
        platform_.mainQueue = mainQueue_;
        localNetwork_->scriptBrowser(SimulatedLocalNetwork::BrowserScript::ready);
    }

    template <class Fn>
    auto start(Fn fn) {
        // Runs the call in a task with the fixture's platform and a fresh sink, so the test can
        // drive the manual clock while the join polls.
        return async::Task([this, fn] { return fn(platform_, log_.sink()); });
    }

    /// Moves time in poll-sized steps until the task has ended, then hands over its result.
    template <class T>
    T drive(async::Task<T>& task, std::chrono::nanoseconds step = 500ms, int maxSteps = 400) {
        // Advances time only when a sleeper is waiting on the clock, so no step is lost while the
        // task is busy. At the defaults this allows up to 400 steps of 500 ms, 200 simulated
        // seconds. task.value() rethrows whatever the join threw.
        for (int i = 0; i < maxSteps && !task.isFinished(); ++i) {
            if (clock_->waitForPending(1, 20ms)) clock_->advance(step);
        }
        return task.value();
    }

    template <class T>
    IosApNetworkUtilityError failure(async::Task<T>& task) {
        // Drives the task and returns the utility error it throws. If it finishes normally, the
        // test is marked failed and a placeholder error is returned.
        try {
            drive(task);
        } catch (const IosApNetworkUtilityError& error) {
            return error;
        }
        ADD_FAILURE() << "the join did not fail";
        return IosApNetworkUtilityError::unavailable();
    }

    async::ManualClockScope clock_;
    std::shared_ptr<SimulatedHotspotManager> hotspot_ = std::make_shared<SimulatedHotspotManager>();
    std::shared_ptr<platform::SimulatedInterfaceAddresses> interfaces_ =
        std::make_shared<platform::SimulatedInterfaceAddresses>();
    std::shared_ptr<SimulatedLocalNetwork> localNetwork_ = std::make_shared<SimulatedLocalNetwork>();
    std::shared_ptr<async::SerialQueue> mainQueue_ = async::SerialQueue::make("test.main");
    IosApNetworkPlatform platform_;
    LineSink log_;
};

// A whitespace-only SSID and a three-part device address are both refused before anything is
// logged or any configuration is applied.
TEST_F(WiFiJoin, BadArgumentsFailBeforeAnyLineOrSystemCall) {
    auto blank = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, " \n\t", "pw", Strategy::fixed("192.168.4.1", false), false,
                                         false, 5, 5, log);
    });
    EXPECT_EQ(failure(blank), IosApNetworkUtilityError::invalidSSID());
    auto shortAddress = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::fixed("192.168.4", false), false,
                                         false, 5, 5, log);
    });
    EXPECT_EQ(failure(shortAddress), IosApNetworkUtilityError::invalidDeviceIP());
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(hotspot_->appliedConfigurations().empty());
}

// With waitForSubnet false, a Wi-Fi address on another network does not hold the join back. It is
// ready once the SSID matches, and the log shows the whole sequence of lines.
TEST_F(WiFiJoin, FixedAddressWithoutSubnetWaitAnswersOnceTheSSIDMatches) {
    interfaces_->setWiFiAddress("en0", "10.9.9.9");  // another network: not waited for
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "", Strategy::fixed("192.168..4.1", false), true,
                                         false, 5, 5, log);
    });
    EXPECT_EQ(drive(task), "192.168..4.1");
    const auto applied = hotspot_->appliedConfigurations();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FALSE(applied[0].passphrase.has_value());
    EXPECT_TRUE(applied[0].joinOnce);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "iOS AP join start ssid=Glasses secured=false "
                                "strategy=fixed(deviceIP=192.168..4.1,waitForSubnet=false) joinOnce=true "
                                "ssidTimeout=5.0s timeout=5.0s",
                                "NEHotspot apply begin ssid=Glasses secured=false joinOnce=true",
                                "NEHotspot apply success ssid=Glasses",
                                "wait Wi-Fi SSID start ssid=Glasses timeout=5.0s",
                                "wait Wi-Fi SSID currentSSID=Glasses target=Glasses",
                                "wait Wi-Fi SSID matched currentSSID=Glasses",
                                "iOS AP join ready deviceIP=192.168..4.1 currentWiFi=10.9.9.9",
                            }));
}

// An empty-passphrase join shows secured=false; this one must show secured=true. No line may
// contain the passphrase, a length field, or 14, its length in characters.
TEST_F(WiFiJoin, ThePassphraseAndItsLengthNeverReachALine) {
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "hunter2-secret",
                                         Strategy::fixed("192.168.4.1", false), false, false, 5, 5, log);
    });
    drive(task);
    EXPECT_EQ(hotspot_->appliedConfigurations().at(0).passphrase,
              std::optional<std::string>("hunter2-secret"));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find("passwordLength"), std::string::npos) << line;
        EXPECT_EQ(line.find("14"), std::string::npos) << line;
    }
    EXPECT_TRUE(log_.contains("NEHotspot apply begin ssid=Glasses secured=true joinOnce=false"));
}

struct ApplyErrorCase {
    const char* name;
    const char* domain;
    std::int64_t code;
    // The expected failure kind, or nothing when the error only means the phone is already on the
    // network.
    std::optional<Kind> failure;  // nothing: the join goes on
};

class WiFiJoinApplyErrors : public WiFiJoin, public ::testing::WithParamInterface<ApplyErrorCase> {};

TEST_P(WiFiJoinApplyErrors, MapThePlatformError) {
    const auto& c = GetParam();
    hotspot_->scriptApplyError(c.domain, c.code, "nope");
    hotspot_->setCurrentSSID("Glasses");
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::fixed("192.168.4.1", false), false,
                                         false, 5, 5, log);
    });
    // At most one apply-error line may exist so far, checked before the task is driven.
    EXPECT_TRUE(log_.countStartingWith("NEHotspot apply error") <= 1);
    if (c.failure) {
        const auto error = failure(task);
        EXPECT_EQ(error.kind(), *c.failure);
        EXPECT_EQ(error.payload(), "nope");
    } else {
        EXPECT_EQ(drive(task), "192.168.4.1");
        EXPECT_TRUE(log_.contains("NEHotspot already associated ssid=Glasses"));
    }
    // Every case logs the platform error once, whatever it maps to. None removes the hotspot
    // configuration.
    EXPECT_TRUE(log_.contains("NEHotspot apply error ssid=Glasses domain=" + std::string(c.domain) +
                              " code=" + std::to_string(c.code) + " message=nope"));
    EXPECT_TRUE(hotspot_->removedSSIDs().empty());
}

// In the hotspot error domain, code 13 lets the join go on, 7 becomes userDenied and other codes
// become joinFailed. Code 13 from another domain also becomes joinFailed.
INSTANTIATE_TEST_SUITE_P(
    Table, WiFiJoinApplyErrors,
    ::testing::Values(
        ApplyErrorCase{"alreadyAssociated", platform::kHotspotConfigurationErrorDomain, 13, std::nullopt},
        ApplyErrorCase{"userDenied", platform::kHotspotConfigurationErrorDomain, 7, Kind::userDenied},
        ApplyErrorCase{"otherCode", platform::kHotspotConfigurationErrorDomain, 8, Kind::joinFailed},
        ApplyErrorCase{"otherDomain", "OtherDomain", 13, Kind::joinFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// The Wi-Fi address moves into 192.168.4.x one simulated second after the first poll. The join
// then returns the fixed device address and logs the subnet match.
TEST_F(WiFiJoin, SubnetWaitAnswersOnceThePhoneIsInTheDevicesNetwork) {
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::fixed("192.168.4.1", true), false,
                                         false, 5, 10, log);
    });
    ASSERT_TRUE(clock_->waitForPending(1));
    clock_->advance(1s);
    interfaces_->setWiFiAddress("en0", "192.168.4.23");
    EXPECT_EQ(drive(task), "192.168.4.1");
    EXPECT_TRUE(log_.contains("wait Wi-Fi subnet matched currentWiFi=192.168.4.23 target=192.168.4.1"));
}

// joinTMX waits on the subnet, as the logged strategy shows. An SSID timeout of 0 only logs and
// moves on. The address on wlan0 is not taken as the Wi-Fi address, so the three-second subnet
// wait expires with currentWiFi=-.
TEST_F(WiFiJoin, SubnetStrategyOutlivesAnSSIDTimeoutAndFailsOnlyOnItsOwn) {
    hotspot_->scriptApply(SimulatedHotspotManager::ApplyOutcome::succeed, /*joinsNetwork=*/false);
    interfaces_->setWiFiAddress("wlan0", "192.168.4.23");  // not the Wi-Fi interface
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::joinTMX(p, "Glasses", "pw", "192.168.4.1", 0, 3, log);
    });
    const auto error = failure(task);
    EXPECT_EQ(error, IosApNetworkUtilityError::connectionTimedOut("192.168.4.1"));
    EXPECT_TRUE(
        log_.contains("wait Wi-Fi SSID unavailable; continue with Wi-Fi subnet validation "
                      "strategy=fixed(deviceIP=192.168.4.1,waitForSubnet=true) error=timed out waiting for "
                      "Wi-Fi SSID to become "
                      "Glasses"));
    EXPECT_TRUE(log_.contains("wait Wi-Fi subnet timed out currentWiFi=- target=192.168.4.1"));
    EXPECT_EQ(std::string(error.what()),
              "timed out waiting for Wi-Fi to join the device AP subnet of 192.168.4.1");
}

// Under the gateway strategy an SSID timeout of zero fails at once, without a progress line,
// because apply succeeds without joining the network.
TEST_F(WiFiJoin, AnSSIDTimeOfZeroFailsAtOnceUnderOtherStrategies) {
    hotspot_->scriptApply(SimulatedHotspotManager::ApplyOutcome::succeed, false);
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::gateway("192.168.4.1"), false, false,
                                         0, 5, log);
    });
    EXPECT_EQ(failure(task), IosApNetworkUtilityError::ssidTimedOut("Glasses"));
    EXPECT_EQ(log_.countStartingWith("wait Wi-Fi SSID currentSSID="), 0u);
    EXPECT_TRUE(log_.contains("wait Wi-Fi SSID timed out currentSSID=- target=Glasses"));
}

// With five seconds to match and an SSID that never becomes Glasses, the join ends in
// ssidTimedOut. The progress lines are what is under test.
TEST_F(WiFiJoin, ProgressLinesComeOnChangeOrEveryTwoSeconds) {
    hotspot_->scriptApply(SimulatedHotspotManager::ApplyOutcome::succeed, false);
    hotspot_->setCurrentSSID("Home");
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::gateway("192.168.4.1"), false, false,
                                         5, 5, log);
    });
    // Polls at 0, 0.5, ... 4.5 s: "Home" until 3 s, then nothing.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(clock_->waitForPending(1));
        clock_->advance(500ms);
    }
    // Clearing the SSID after six half-second steps, at 3 s, produces the change line that is
    // expected.
    hotspot_->setCurrentSSID(std::nullopt);
    EXPECT_EQ(failure(task), IosApNetworkUtilityError::ssidTimedOut("Glasses"));
    const auto lines = log_.lines();
    std::vector<std::string> progress;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(progress),
                 [](const auto& l) { return l.rfind("wait Wi-Fi SSID currentSSID=", 0) == 0; });
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "wait Wi-Fi SSID currentSSID=Home target=Glasses",  // 0 s
                            "wait Wi-Fi SSID currentSSID=Home target=Glasses",  // 2 s
                            "wait Wi-Fi SSID currentSSID=- target=Glasses",     // 3 s: changed
                        }));
}

TEST_F(WiFiJoin, GatewayStrategiesPickTheRightAddress) {
    struct Case {
        const char* name;
        std::vector<platform::InterfaceAddress> interfaces;
        const char* expected;
    };
    // Loopback entries and en0, whose second flag is false, are skipped, so the gateway comes from
    // en1. A link-local address or an empty list falls back to the given address.
    const std::vector<Case> cases = {
        {"firstActive",
         {{"lo", true, true, true, "127.0.0.1"},
          {"en0", false, false, true, "10.1.1.5"},
          {"en1", true, false, true, "172.20.7.9"}},
         "172.20.7.1"},
        {"linkLocalOnly", {{"en0", true, false, true, "169.254.8.8"}}, "192.168.4.1"},
        {"none", {}, "192.168.4.1"},
    };
    for (const auto& c : cases) {
        interfaces_->setAddresses(c.interfaces);
        auto task = start([](auto& p, auto log) {
            // This shorter overload uses the gateway strategy with 8 s for the SSID and 15 s
            // overall, as the start line checked below shows.
            return IosApNetworkUtility::join(p, "Glasses", "pw", "192.168.4.1", false, log);
        });
        EXPECT_EQ(drive(task), c.expected) << c.name;
    }
    // Lines pile up across the three cases. The gateway=- line comes from the rows where no
    // gateway is found.
    EXPECT_TRUE(log_.contains(
        "iOS AP join start ssid=Glasses secured=true strategy=gateway(fallbackDeviceIP=192.168.4.1) "
        "joinOnce=false ssidTimeout=8.0s timeout=15.0s"));
    EXPECT_TRUE(log_.contains("iOS AP gateway resolved gateway=- fallback=192.168.4.1"));
}

TEST_F(WiFiJoin, FixedOrInferredGatewayPrefersTheFallbacksNetwork) {
    struct Case {
        const char* address;
        const char* expected;
        const char* line;
    };
    // An address in the fallback's network returns the fallback itself. An address on another
    // network returns that network's .1 gateway.
    const std::vector<Case> cases = {
        {"192.168.4.77", "192.168.4.1",
         "wait Wi-Fi gateway matched fallback currentWiFi=192.168.4.77 deviceIP=192.168.4.1"},
        {"10.0.8.3", "10.0.8.1",
         "wait Wi-Fi gateway inferred currentWiFi=10.0.8.3 deviceIP=10.0.8.1 fallback=192.168.4.1"},
    };
    for (const auto& c : cases) {
        interfaces_->setWiFiAddress("en0", c.address);
        auto task = start([](auto& p, auto log) {
            return IosApNetworkUtility::join(
                p, "Glasses", "pw", Strategy::fixedOrInferredGateway("192.168.4.1"), false, false, 5, 5, log);
        });
        EXPECT_EQ(drive(task), c.expected);
        EXPECT_TRUE(log_.contains(c.line)) << c.line;
    }
    // A link-local Wi-Fi address yields no gateway, so the two-second wait ends in
    // connectionTimedOut for the fallback address.
    interfaces_->setWiFiAddress("en0", "169.254.1.1");
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::fixedOrInferredGateway("192.168.4.1"),
                                         false, false, 5, 2, log);
    });
    EXPECT_EQ(failure(task), IosApNetworkUtilityError::connectionTimedOut("192.168.4.1"));
}

// The 60-second SSID wait guarantees that the task is still polling when it is cancelled. The
// cancel must end it with the cancellation error, not a timeout.
TEST_F(WiFiJoin, CancellingTheTaskEndsAPollWithTheCancellationError) {
    hotspot_->scriptApply(SimulatedHotspotManager::ApplyOutcome::succeed, false);
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", Strategy::gateway("192.168.4.1"), false, false,
                                         60, 5, log);
    });
    ASSERT_TRUE(clock_->waitForPending(1));
    task.cancel();
    EXPECT_THROW(task.value(), async::CancellationError);
}

// With no hotspot service on the platform, the join fails as unavailable. The test also pins that
// error's message.
TEST_F(WiFiJoin, WithoutAHotspotServiceTheJoinIsUnavailable) {
    platform_.hotspot = nullptr;
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::join(p, "Glasses", "pw", "192.168.4.1", false, log);
    });
    EXPECT_EQ(failure(task), IosApNetworkUtilityError::unavailable());
    EXPECT_EQ(std::string(IosApNetworkUtilityError::unavailable().what()),
              "iOS AP network utility is unavailable on this platform");
}

// A name that is only whitespace is skipped, while any other name is passed on untrimmed.
TEST_F(WiFiJoin, RemovalSkipsBlankNamesAndKeepsTheNameUnchanged) {
    IosApNetworkUtility::removeHotspotConfiguration(platform_, "  ");
    IosApNetworkUtility::removeHotspotConfiguration(platform_, " Glasses ");
    EXPECT_EQ(hotspot_->removedSSIDs(), (std::vector<std::string>{" Glasses "}));
}

// ---- local-network permission -----------------------------------------------------------------

TEST_F(WiFiJoin, TMXJoinAsksForTheLocalNetworkPermission) {
    // A silent browser leaves the failed publish as the first sign. Its error dictionary is
    // written into the denial as bracketed key: value text.
    localNetwork_->scriptPublish(SimulatedLocalNetwork::PublishScript::notPublished,
                                 {{"NSNetServicesErrorCode", -72004}});
    localNetwork_->scriptBrowser(SimulatedLocalNetwork::BrowserScript::silent);
    interfaces_->setWiFiAddress("en0", "192.168.4.5");
    auto task = start([](auto& p, auto log) {
        return IosApNetworkUtility::joinTMX(p, "Glasses", "pw", "192.168.4.1", 5, 5, log);
    });
    const auto error = failure(task);
    // The record also shows which service type was browsed and which service was published for the
    // permission check.
    EXPECT_EQ(error, IosApNetworkUtilityError::localNetworkDenied("[\"NSNetServicesErrorCode\": -72004]"));
    const auto record = localNetwork_->record();
    EXPECT_EQ(record.browsedTypes, (std::vector<std::string>{"_duzavu-dududiz._tcp"}));
    EXPECT_EQ(record.publishedServices,
              (std::vector<std::string>{"local.|_duzavu-dududiz._tcp.|QZBLEKitLocalNetwork|1100"}));
}

// Runs the permission request alone, outside a join, in its own task, logging to the same sink.
class LocalNetworkPermission : public WiFiJoin {
  protected:
    async::Task<void> request() {
        return async::Task(
            [this] { IosApNetworkUtility::requestLocalNetworkAuthorization(platform_, log_.sink()); });
    }
    // Every browser that was started must have been cancelled and every published service stopped,
    // whichever sign ended the request.
    void expectNothingLeftRunning() {
        const auto record = localNetwork_->record();
        EXPECT_EQ(record.browsersCancelled, record.browsersStarted);
        EXPECT_EQ(record.servicesStopped, record.servicesPublished);
    }
};

// With no sign from browsing or publishing, the request succeeds when its three-second fallback
// fires and not before.
TEST_F(LocalNetworkPermission, NoSignAtAllSucceedsAfterThreeSeconds) {
    localNetwork_->scriptBrowser(SimulatedLocalNetwork::BrowserScript::silent);
    auto task = request();
    ASSERT_TRUE(clock_->waitForPending(1));
    clock_->advance(2900ms);
    // Drains the main queue so that any work already queued there has run before the task is
    // checked as unfinished.
    mainQueue_->sync([] {});
    EXPECT_FALSE(task.isFinished());
    clock_->advance(100ms);
    task.value();
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"local network authorization request begin",
                                        "local network authorization fallback success after 3s"}));
    expectNothingLeftRunning();
}

TEST_F(LocalNetworkPermission, TheFirstSignDecides) {
    struct Case {
        const char* name;
        SimulatedLocalNetwork::BrowserScript browser;
        SimulatedLocalNetwork::PublishScript publish;
        std::optional<IosApNetworkUtilityError> failure;
        const char* line;
    };
    using B = SimulatedLocalNetwork::BrowserScript;
    using P = SimulatedLocalNetwork::PublishScript;
    // Browser ready or result, or a successful publish, succeeds. A browser that fails or keeps
    // waiting is denied with its message. A failed publish with no error details is denied with
    // "[]".
    const std::vector<Case> cases = {
        {"ready", B::ready, P::silent, std::nullopt, "local network authorization ready"},
        {"result", B::result, P::silent, std::nullopt, "local network authorization browse result"},
        {"published", B::silent, P::published, std::nullopt, nullptr},
        {"failed", B::failed, P::silent, IosApNetworkUtilityError::localNetworkDenied("no route"),
         "local network authorization failed no route"},
        {"waiting", B::waiting, P::silent, IosApNetworkUtilityError::localNetworkDenied("no route"),
         "local network authorization waiting failed no route"},
        {"notPublished", B::silent, P::notPublished, IosApNetworkUtilityError::localNetworkDenied("[]"),
         nullptr},
    };
    for (const auto& c : cases) {
        localNetwork_->scriptBrowser(c.browser, "no route");
        localNetwork_->scriptPublish(c.publish);
        auto task = request();
        try {
            task.value();
            EXPECT_FALSE(c.failure.has_value()) << c.name;
        } catch (const IosApNetworkUtilityError& error) {
            EXPECT_EQ(std::optional(error), c.failure) << c.name;
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.contains(c.line)) << c.name;
        }
        expectNothingLeftRunning();
    }
    // Every request's fallback still writes its line, after the outcome.
    EXPECT_EQ(log_.countStartingWith("local network authorization fallback"), 0u);
    // The fallbacks of all six requests are still due after their outcomes. Advancing three
    // seconds lets each one write its line.
    clock_->advance(3s);
    for (int i = 0; i < 200 && log_.countStartingWith("local network authorization fallback") < cases.size();
         ++i) {
        // Waits up to about one real second for the fallback tasks to write their lines.
        std::this_thread::sleep_for(5ms);  // the fallback lines are written by tasks, not by the clock
    }
    EXPECT_EQ(log_.countStartingWith("local network authorization fallback"), cases.size());
}

// Once the failed publish has decided the outcome, later browse and publish signs must neither
// change it nor be logged.
TEST_F(LocalNetworkPermission, LaterSignsAreIgnored) {
    localNetwork_->scriptBrowser(SimulatedLocalNetwork::BrowserScript::silent);
    localNetwork_->scriptPublish(SimulatedLocalNetwork::PublishScript::notPublished, {{"code", 1}});
    auto task = request();
    EXPECT_THROW(task.value(), IosApNetworkUtilityError);
    localNetwork_->emitBrowseResult();
    localNetwork_->emitPublished();
    // Drains the main queue so that any handler queued by the late signs has run before the log is
    // checked.
    mainQueue_->sync([] {});
    EXPECT_FALSE(log_.contains("local network authorization browse result"));
}

// Fifty rounds each race a ready browser against a failed publish from another thread. Whichever
// comes first, the request ends once, with success or a local-network denial, and leaves nothing
// running.
TEST_F(LocalNetworkPermission, RacingSignsResumeTheCallerOnce) {
    for (int round = 0; round < 50; ++round) {
        localNetwork_->scriptBrowser(SimulatedLocalNetwork::BrowserScript::ready);
        localNetwork_->scriptPublish(SimulatedLocalNetwork::PublishScript::silent);
        auto task = request();
        std::thread other([&] { localNetwork_->emitNotPublished({{"code", 2}}); });
        try {
            task.value();
        } catch (const IosApNetworkUtilityError& error) {
            EXPECT_EQ(error.kind(), Kind::localNetworkDenied);
        }
        other.join();
        expectNothingLeftRunning();
    }
    // Moves the clock past the three-second fallback of every round.
    clock_->advance(3s);
}

}  // namespace
}  // namespace qzble
