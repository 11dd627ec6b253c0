/*
 * Checks what QZBLEConfig::defaultConfig returns and how the QZBLEConfig constructor stores its
 * limits. The default tests read every field. They check that changing a returned copy never
 * reaches a later call, including when eight threads make their first call at the same time. The
 * init tests go through the full constructor with configWithLimit. They show that only a negative
 * maxConnectedDevices is corrected, and that timeouts are stored as given. The setter test shows
 * that assigning the field directly skips that correction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "qzble/model/QZBLEConfig.hpp"

namespace qzble {
namespace {

// Passes every field of the default into the full constructor, so the constructor's own checks
// run. Only the connection limit and the two timeouts differ, so any change in the stored result
// comes from those three arguments. The argument order must match the constructor's parameter
// order.
QZBLEConfig configWithLimit(std::optional<std::int64_t> maxConnectedDevices, double scanTimeout = 10.0,
                            double connectTimeout = 15.0) {
    const auto d = QZBLEConfig::defaultConfig();
    return QZBLEConfig(
        d.otaProvider, d.dialPackageProvider, d.avatarPackageProvider, d.nordicDFUTransferProvider,
        d.zhongkeFotaTransferProvider, d.sicheWatchfaceTransferProvider, d.sicheDFUTransferProvider,
        d.dialInstallProvider, d.rideCodeProvider, d.settingsCrcAutoResponse, d.deviceBindingStore,
        d.deviceIdentityResolver, d.serviceConfiguration, d.logger, d.bleTrafficLogEnabled,
        maxConnectedDevices, scanTimeout, connectTimeout, d.connectUserId, d.healthSleepProtocol,
        d.localUserProfileProvider, d.localLanguageProvider, d.isDeviceBound, d.onConnectRequestResult);
}

TEST(QZBLEConfigDefault, HoldsEveryDefault) {
    const auto config = QZBLEConfig::defaultConfig();
    EXPECT_FALSE(config.otaProvider);
    EXPECT_FALSE(config.dialPackageProvider);
    EXPECT_FALSE(config.avatarPackageProvider);
    EXPECT_FALSE(config.nordicDFUTransferProvider);
    EXPECT_FALSE(config.zhongkeFotaTransferProvider);
    EXPECT_FALSE(config.sicheWatchfaceTransferProvider);
    EXPECT_FALSE(config.sicheDFUTransferProvider);
    EXPECT_FALSE(config.dialInstallProvider);
    EXPECT_FALSE(config.rideCodeProvider);
    EXPECT_FALSE(config.settingsCrcAutoResponse);
    EXPECT_FALSE(config.deviceBindingStore);
    EXPECT_FALSE(config.deviceIdentityResolver);
    EXPECT_EQ(config.serviceConfiguration.serviceUUID, "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    EXPECT_EQ(config.serviceConfiguration.writeUUID, "6e400002-b5a3-f393-e0a9-e50e24dcca9e");
    EXPECT_EQ(config.serviceConfiguration.notifyUUID, "6e400003-b5a3-f393-e0a9-e50e24dcca9e");
    ASSERT_TRUE(config.logger);
    // The dynamic_cast gives nullptr unless the default logger really is a NoopQZBLELogger, not
    // just some non-null logger.
    EXPECT_NE(dynamic_cast<NoopQZBLELogger*>(config.logger.get()), nullptr);
    EXPECT_TRUE(config.bleTrafficLogEnabled);
    EXPECT_EQ(config.maxConnectedDevices, std::nullopt);
    EXPECT_EQ(config.scanTimeout, 10.0);
    EXPECT_EQ(config.connectTimeout, 15.0);
    EXPECT_EQ(config.connectUserId, "0");
    EXPECT_EQ(config.healthSleepProtocol, QZHealthSleepProtocol::unknown);
    EXPECT_FALSE(config.localUserProfileProvider);
    EXPECT_FALSE(config.localLanguageProvider);
    ASSERT_TRUE(config.isDeviceBound);
    // The default binding check returns false for each input tried, including an empty string and
    // a MAC-shaped string.
    for (const char* text : {"", "0", "AA:BB:CC:DD:EE:FF", "bound"})
        EXPECT_FALSE(config.isDeviceBound(text)) << text;
    ASSERT_TRUE(config.onConnectRequestResult);
    config.onConnectRequestResult("AA:BB:CC:DD:EE:FF", QZConnectionPairingResult::rejected);  // does nothing
}

TEST(QZBLEConfigDefault, ChangingACopyLeavesTheDefaultAlone) {
    auto copy = QZBLEConfig::defaultConfig();
    copy.scanTimeout = 1.0;
    copy.connectUserId = "42";
    copy.maxConnectedDevices = 3;
    copy.serviceConfiguration = BLEServiceConfiguration::isp();
    copy.isDeviceBound = [](const std::string&) { return true; };
    // Clearing the logger and replacing the closure on the copy must not reach the default, which
    // is read again below.
    copy.logger = nullptr;

    const auto fresh = QZBLEConfig::defaultConfig();
    EXPECT_EQ(fresh.scanTimeout, 10.0);
    EXPECT_EQ(fresh.connectUserId, "0");
    EXPECT_EQ(fresh.maxConnectedDevices, std::nullopt);
    EXPECT_EQ(fresh.serviceConfiguration, BLEServiceConfiguration::nordicUART());
    EXPECT_FALSE(fresh.isDeviceBound("x"));
    EXPECT_TRUE(fresh.logger);
}

// Eight threads call defaultConfig at the same moment and each appends its own index to its copy.
// For example, thread 3 must end with "03", not with other threads' digits.
TEST(QZBLEConfigDefault, FirstUseFromManyThreadsGivesEqualCopies) {
    std::vector<QZBLEConfig> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = QZBLEConfig::defaultConfig();
            seen[i].connectUserId += std::to_string(i);  // must not leak into the shared default
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // A char plus a std::string yields a std::string, so for i = 5 the expected value is "05".
        EXPECT_EQ(seen[i].connectUserId, '0' + std::to_string(i));
        // Equal logger pointers show the copies share one logger object, while their strings stay
        // separate.
        EXPECT_EQ(seen[i].logger, seen[0].logger);  // one default logger, shared
    }
    // After every thread has changed its copy, a new call still returns the plain "0".
    EXPECT_EQ(QZBLEConfig::defaultConfig().connectUserId, "0");
}

TEST(QZBLEConfigInit, CorrectsOnlyANegativeConnectionLimit) {
    struct Case {
        std::optional<std::int64_t> given, stored;
    };
    // Negative values, including the int64 minimum, are stored as 0. Zero and 2 are kept as given.
    // nullopt means no limit and stays nullopt.
    const Case cases[] = {
        {-3, 0}, {-1, 0}, {std::numeric_limits<std::int64_t>::min(), 0},
        {0, 0},  {2, 2},  {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // 999 only labels the nullopt case in a failure message; it is never passed to the
        // constructor.
        EXPECT_EQ(configWithLimit(c.given).maxConnectedDevices, c.stored) << c.given.value_or(999);
    }
}

TEST(QZBLEConfigInit, StoresTimeOutsUnchanged) {
    // Zero, negative, negative-zero and fractional timeouts are all stored unchanged, so the
    // constructor does not clamp them.
    for (double t : {0.0, -1.0, -0.0, 0.25}) {
        const auto config = configWithLimit(std::nullopt, t, t);
        EXPECT_EQ(config.scanTimeout, t);
        EXPECT_EQ(config.connectTimeout, t);
    }
    // NaN is checked with isnan because NaN never compares equal to itself.
    EXPECT_TRUE(std::isnan(configWithLimit(std::nullopt, NAN, NAN).scanTimeout));
}

TEST(QZBLEConfigSetters, StoreANegativeLimitUnchanged) {
    auto config = QZBLEConfig::defaultConfig();
    // Assigning the field directly does not run the constructor's correction, so -3 is stored as
    // is.
    config.maxConnectedDevices = -3;
    EXPECT_EQ(config.maxConnectedDevices, -3);
}

}  // namespace
}  // namespace qzble
