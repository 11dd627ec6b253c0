/*
 * Checks how SessionDependencies are built, resolved against a QZBLEConfig and then validated. Two
 * provider stubs stand in for the Nordic and watchface transfer services, and withAdapters builds
 * dependencies that hold only kind-naming adapters, with every other slot left empty. The tests
 * cover duplicate adapter kinds, which construction accepts but validate and TransferEngine both
 * refuse. They also cover which values resolution takes from the config rather than the
 * dependencies, how a settings-checksum auto-answer is derived from a local profile provider, and
 * the default feature switches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzble/model/QZBLEConfig.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/NordicDFUTransferProvider.hpp"
#include "qzble/transfer/SessionDependencies.hpp"
#include "qzble/transfer/SicheWatchfaceTransferProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "session/SessionTestDoubles.hpp"

namespace qzble {
namespace {

using Kind = QZTransferAdapterKind;
using test::adapterOf;

// Stands in where only provider identity matters: startDFU returns the reading end of a fresh
// stream and discards its continuation, and nothing in these tests calls it.
class NordicStub : public NordicDFUTransferProvider {
  public:
    async::AsyncThrowingStream<NordicDFUTransferProgress> startDFU(const NordicDFUTransferRequest&) override {
        return async::AsyncThrowingStream<NordicDFUTransferProgress>::makeStream().first;
    }
};
// Same shape as NordicStub, for the watchface provider; the tests compare its pointer and never
// push through it.
class WatchfaceStub : public SicheWatchfaceTransferProvider {
  public:
    async::AsyncThrowingStream<SicheWatchfaceTransferProgress> pushWatchface(
        const SicheWatchfaceTransferRequest&) override {
        return async::AsyncThrowingStream<SicheWatchfaceTransferProgress>::makeStream().first;
    }
};

// Keeps the given order and any repeats, and passes null or no value for every other dependency,
// so anything else a test reads must come from resolution.
SessionDependencies withAdapters(std::vector<Kind> kinds) {
    std::vector<std::shared_ptr<TransferAdapter>> adapters;
    for (Kind kind : kinds) adapters.push_back(adapterOf(kind));
    return SessionDependencies(adapters, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, std::nullopt, std::nullopt);
}

// Construction accepts duplicates; validation (at connect) and the engine refuse them, naming the
// first repeated kind.
TEST(SessionDependenciesTests, DuplicateAdapterKindsAreRefusedOnlyByValidation) {
    // An empty error means both checks must pass; otherwise it is the exact message both must
    // throw.
    struct Case {
        std::vector<Kind> kinds;
        std::optional<std::string> error;
    };
    // In the last case both kinds repeat, but fileTrans repeats first (position 2, before
    // normalImage's repeat at 3), so its name is the one expected.
    const Case cases[] = {
        {{}, std::nullopt},
        {{Kind::siche, Kind::nordic, Kind::raw, Kind::zk}, std::nullopt},
        {{Kind::siche, Kind::nordic, Kind::siche}, "duplicate transfer adapter kind: siche"},
        {{Kind::raw, Kind::raw}, "duplicate transfer adapter kind: raw"},
        {{Kind::normalImage, Kind::fileTrans, Kind::fileTrans, Kind::normalImage},
         "duplicate transfer adapter kind: fileTrans"},
    };
    for (const auto& c : cases) {
        SessionDependencies dependencies = withAdapters(c.kinds);  // never throws
        // Construction keeps every adapter, duplicates included, so the count equals the input
        // size.
        EXPECT_EQ(dependencies.transferAdapters().size(), c.kinds.size());
        const auto resolved = dependencies.resolved(QZBLEConfig::defaultConfig());
        if (!c.error) {
            EXPECT_NO_THROW(resolved.validate());
            EXPECT_NO_THROW(
                TransferEngine(resolved.transferAdapters(), TransferEngine::Configuration::enabled()));
            continue;
        }
        // Pass 0 exercises validate and pass 1 the TransferEngine constructor, so the two paths
        // must throw the same error kind and message.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                if (pass == 0) {
                    resolved.validate();
                } else {
                    TransferEngine(resolved.transferAdapters(), TransferEngine::Configuration::enabled());
                }
                // Reached only when nothing threw; the failure reports the message that was
                // expected.
                ADD_FAILURE() << *c.error;
            } catch (const QZBLEError& error) {
                EXPECT_EQ(error.kind(), QZBLEError::Kind::vendorFailedMessage);
                EXPECT_EQ(error.message(), *c.error);
            }
        }
    }
}

TEST(SessionDependenciesTests, ResolutionFillsOnlyWhatTheDependenciesLeaveOut) {
    auto mine = std::make_shared<WatchfaceStub>();
    auto configs = std::make_shared<WatchfaceStub>();
    auto nordic = std::make_shared<NordicStub>();
    QZBLEConfig config = QZBLEConfig::defaultConfig();
    config.sicheWatchfaceTransferProvider = configs;
    config.nordicDFUTransferProvider = nordic;
    config.healthSleepProtocol = QZHealthSleepProtocol::allDay;

    // Default dependencies hold no providers, so both providers and the allDay protocol come from
    // the config.
    const auto fromDefault = SessionDependencies::defaultDependencies().resolved(config);
    EXPECT_EQ(fromDefault.nordicDFUTransferProvider(), nordic);
    EXPECT_EQ(fromDefault.sicheWatchfaceTransferProvider(), configs);
    EXPECT_EQ(fromDefault.healthSleepProtocol(), QZHealthSleepProtocol::allDay);
    EXPECT_NO_THROW(fromDefault.validate());

    // These dependencies set their own watchface provider and middayCutoff, which take precedence
    // over the config's stub and allDay.
    SessionDependencies own({}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, mine, nullptr, nullptr,
                            nullptr, std::nullopt, QZHealthSleepProtocol::middayCutoff);
    const auto resolved = own.resolved(config);
    EXPECT_EQ(resolved.sicheWatchfaceTransferProvider(), mine);
    EXPECT_EQ(resolved.healthSleepProtocol(), QZHealthSleepProtocol::middayCutoff);

    // With neither side setting a sleep protocol, it resolves to unknown.
    EXPECT_EQ(SessionDependencies::defaultDependencies()
                  .resolved(QZBLEConfig::defaultConfig())
                  .healthSleepProtocol(),
              QZHealthSleepProtocol::unknown);
}

TEST(SessionDependenciesTests, SettingsChecksumAnswerIsDerivedFromTheLocalProfileProvider) {
    QZBLEConfig config = QZBLEConfig::defaultConfig();
    // With no local profile provider and no configured answer, there is nothing to derive an
    // auto-answer from.
    EXPECT_FALSE(SessionDependencies::defaultDependencies().resolved(config).settingsCrcAutoResponse());

    // A provider that returns even an empty profile is enough to derive an answer.
    config.localUserProfileProvider = [] { return std::optional<QZUserProfile>(QZUserProfile{}); };
    auto derived = SessionDependencies::defaultDependencies().resolved(config).settingsCrcAutoResponse();
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->connectUserIdProvider()(), "0");
    // The derived answer supplies no language, but it does forward the profile from the config's
    // provider.
    EXPECT_FALSE(derived->languageProvider()().has_value());
    EXPECT_TRUE(derived->userProfileProvider()().has_value());

    // The user ID is the one at resolution time.
    config.connectUserId = "42";
    auto atFortyTwo = SessionDependencies::defaultDependencies().resolved(config).settingsCrcAutoResponse();
    config.connectUserId = "43";
    // Changing the config after resolving to 43 does not reach the earlier answer, because the ID
    // was captured as 42.
    EXPECT_EQ(atFortyTwo->connectUserIdProvider()(), "42");

    // A configured answer takes precedence over deriving one, even though a profile provider is
    // still set.
    config.settingsCrcAutoResponse.emplace("configured", nullptr, nullptr);
    auto configured = SessionDependencies::defaultDependencies().resolved(config).settingsCrcAutoResponse();
    EXPECT_EQ(configured->connectUserIdProvider()(), "configured");
}

TEST(SessionDependenciesTests, FeatureSwitchesDefaultToEverythingButPayCode) {
    // The braced value relies on member order: the first three switches are on and the fourth, pay
    // code, is off.
    EXPECT_EQ(SessionFeatureConfiguration::defaultConfiguration(),
              (SessionFeatureConfiguration{true, true, true, false}));
    SessionFeatureConfiguration switches;
    // A default-constructed set with pay code turned on must differ from the defaults.
    switches.payCodeEnabled = true;
    EXPECT_NE(switches, SessionFeatureConfiguration::defaultConfiguration());
}

}  // namespace
}  // namespace qzble
