// The user-information service, the user service and their avatar answers over a recording
// executor and a transfer engine with scripted routes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qzble/install/TransferService.hpp"
#include "qzble/model/QZUserProfile.hpp"
#include "qzble/services/settings/DefaultZipHandler.hpp"
#include "qzble/services/settings/PeriodModel.hpp"
#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"
#include "qzble/services/settings/UserInfoService.hpp"
#include "qzble/services/settings/UserService.hpp"
#include "qzble/support/Calendar.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/FakeTransferAdapter.hpp"
#include "qzble/transfer/QZAvatarPackageProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;

// Drives UserInfoService and UserService against a RecordingExecutor, which keeps each frame sent
// and can fail a chosen call, and a TransferEngine built over one scripted adapter. The avatar
// answers compare the device's checksum with the local one. When they match, only the user-name
// frame goes out. Otherwise the high-speed on frame, the transfer, the name with the local
// checksum and the off frame follow in that order. Stream forms are read to their end with drain.
// UserService's image form first builds the package through a scripted provider, and a last test
// covers DefaultZipHandler.
const QZBLESessionID kSession("AA:BB:CC:DD:EE:FF");
// The high-speed on and off frames differ only in the last byte and bracket every transfer below.
const std::string kOn = hx("AB 00 04 FF 87 80 01");
const std::string kOff = hx("AB 00 04 FF 87 80 00");
// Sent when the checksums match; kNameLocal is sent after a transfer instead.
const std::string kNameDevice = hx("EA 00 0B FF 74 01 00 12 34 04 00 41 00 6C");  // Al, 0x1234
const std::string kNameLocal = hx("EA 00 0B FF 74 01 00 56 78 04 00 41 00 6C");   // Al, 0x5678

/// A route that ends the way its script says: failed, or with an error instead of a terminal value.
class ScriptedAdapter final : public TransferAdapter {
  public:
    enum class End { failed, throws };
    explicit ScriptedAdapter(End end) : end_(end) {}
    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::fileTrans; }
    // failed yields one failed progress carrying transferFailed and then ends normally. throws
    // ends the stream with writeFailed and no value. ZipAnswerFailures expects the engine to turn
    // both into the same queued, preparing, failed states.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        if (end_ == End::failed) {
            out.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind, request.adapter,
                                         QZTransferState::failed, 0, request.totalBytes,
                                         QZBLEError::transferFailed("device refused")});
            out.finish();
        } else {
            out.finishThrowing(QZBLEError::writeFailed("link lost"));
        }
        return std::move(stream);
    }

  private:
    End end_;
};

/// The transfer route that records what it was asked to carry.
class RecordingAdapter final : public TransferAdapter {
  public:
    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::fileTrans; }
    // Copies the request under the lock, then passes the work to a FakeTransferAdapter built with
    // {512}. With that adapter the ZIP test expects queued, preparing, transferring and completed.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        return FakeTransferAdapter(kind(), {512}).transfer(request);
    }
    // Guards requests; the tests read it only after the stream has been drained.
    std::mutex mutex;
    std::vector<TransferRequest> requests;
};

struct Drained {
    std::vector<QZTransferProgress> values;
    std::optional<QZBLEError> error;
    // States in the order the values arrived.
    std::vector<QZTransferState> states() const {
        std::vector<QZTransferState> out;
        for (const auto& v : values) out.push_back(v.state);
        return out;
    }
};

// Pulls values until next() returns empty and keeps a thrown QZBLEError instead of letting it out.
// Any other exception still propagates.
Drained drain(async::AsyncThrowingStream<QZTransferProgress> stream) {
    Drained out;
    try {
        while (auto value = stream.next()) out.values.push_back(*value);
    } catch (const QZBLEError& error) {
        out.error = error;
    }
    return out;
}

// An engine with just this adapter and the enabled configuration.
std::shared_ptr<TransferEngine> engineWith(std::shared_ptr<TransferAdapter> adapter) {
    return std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{std::move(adapter)},
                                            TransferEngine::Configuration::enabled());
}

// Its frame reads 4B 1E AF 46 for step distance 75, age 30, height 175 and weight 70, and 08 for
// 8000 steps.
QZUserProfile profile() {
    QZUserProfile p;
    p.nickname = "abc";
    p.gender = QZGender::male;
    p.age = 30;
    p.weightKG = 70;
    p.heightCM = 175;
    p.targetSteps = 8000;
    p.stepDistanceCM = 75;
    p.temperatureUnit = 1;
    return p;
}

TEST(UserInfoService, SendersSendTheirFrameAndStopAtAFailedName) {
    auto executor = std::make_shared<RecordingExecutor>();
    const UserInfoService service(executor);
    service.syncContact("Mum", "+86 1-23", 4);
    service.syncSOSContact(4, 1);
    service.syncUserName("Al", 0x1234, 0);
    service.syncMenstruationCheckPass(1, 1);
    service.sendStationMessage("Hi");
    service.sendFirstConnectStatus(1, "iPhone", "u1");
    service.queryAudioBTStatus();
    service.sendAudioBluetoothPairingStatus(true);
    service.setOneTemperature(true);
    // syncContact alone writes the first two frames: the name (A2, index 4, "Mum") and then the
    // phone (A3, index 4, three digits as 0C 03). The +86, the space and the dash are not written.
    EXPECT_EQ(executor->frames(),
              hxs({"AB 00 06 FF A2 04 4D 75 6D", "AB 00 06 FF A3 04 03 0C 03", "AB 00 05 FF A5 80 04 01",
                   "EA 00 0B FF 74 01 00 12 34 04 00 41 00 6C", "AB 00 05 FF E7 00 01 01",
                   "AB 00 07 FF 72 80 23 02 48 69", "AB 00 0E FF E0 80 01 06 69 50 68 6F 6E 65 02 75 31",
                   "AB 00 04 FF E3 80 01", "EA 00 04 FF E3 01 01", "AB 00 04 FF 32 80 01"}));

    auto failing = std::make_shared<RecordingExecutor>();
    // Call 0 is the name frame. syncContact rethrows its timeout and never reaches the phone
    // frame.
    failing->failAt(0, QZBLEError::commandTimedOut(0xA2));
    EXPECT_EQ(errorOf([&] { UserInfoService(failing).syncContact("Mum", "123", 0); }),
              QZBLEError::commandTimedOut(0xA2));
    EXPECT_EQ(failing->commands().size(), 1u) << "no phone frame after a failed name";
}

TEST(UserInfoService, PlainAndHostTransferAvatarAnswers) {
    auto executor = std::make_shared<RecordingExecutor>();
    const UserInfoService service(executor);
    // In the plain form, different checksums return false and send nothing. Equal ones send the
    // name with that checksum and return true.
    EXPECT_FALSE(service.respondAvatarRequest(0x1234, 0x5678, "Al"));
    EXPECT_TRUE(executor->commands().empty());
    EXPECT_TRUE(service.respondAvatarRequest(0x1234, 0x1234, "Al"));
    EXPECT_EQ(executor->frames(), std::vector<std::string>{kNameDevice});

    struct Case {
        const char* name;
        std::int64_t device;
        std::optional<std::size_t> failAt;  // executor call that fails
        bool transferFails;
        std::vector<std::string> frames;
        std::optional<QZBLEError> error;
    };
    const auto lost = QZBLEError::writeFailed("scripted failure");
    const auto refused = QZBLEError::transferFailed("device refused");
    // failAt counts executor calls from 0. With device 0x1234, call 0 is the on frame and call 1
    // is the name, or the off frame when the transfer threw first. A failed on stops everything,
    // while the later failures still send the off. When both the transfer and the off fail, the
    // off's error is reported. A failAt without an error fails with one equal to lost, as these
    // cases expect.
    const Case cases[] = {
        {"equal checksums: the name alone",
         0x5678,
         {},
         false,
         {hx("EA 00 0B FF 74 01 00 56 78 04 00 41 00 6C")},
         {}},
        {"on, transfer, name, off", 0x1234, {}, false, {kOn, "transfer", kNameLocal, kOff}, {}},
        {"a failed transfer still turns high speed off", 0x1234, {}, true, {kOn, "transfer", kOff}, refused},
        {"a failed on sends nothing more", 0x1234, 0, false, {kOn}, lost},
        {"a failed name turns high speed off", 0x1234, 1, false, {kOn, "transfer", kNameLocal, kOff}, lost},
        {"a failed off after a failed transfer reports the off",
         0x1234,
         1,
         true,
         {kOn, "transfer", kOff},
         lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = std::make_shared<RecordingExecutor>();
        if (c.failAt) recording->failAt(*c.failAt);
        // The callback fills this with the frames sent before the transfer plus a "transfer"
        // marker. It stays empty if the callback never runs.
        std::vector<std::string> frames;
        const auto error = errorOf([&] {
            // When the answer throws, errorOf catches it and this EXPECT_TRUE is never evaluated.
            EXPECT_TRUE(UserInfoService(recording).respondAvatarRequest(c.device, 0x5678, "Al", [&] {
                frames = recording->frames();
                frames.push_back("transfer");
                if (c.transferFails) throw refused;
            }));
        });
        EXPECT_EQ(error, c.error);
        const auto written = recording->frames();
        // Joins the snapshot with the frames sent after the callback. The snapshot already holds
        // size − 1 written frames besides its marker. For example, the snapshot {kOn, "transfer"}
        // skips one written frame and then appends kNameLocal and kOff.
        std::vector<std::string> all = frames.empty() ? written : frames;
        if (!frames.empty())
            all.insert(all.end(), written.begin() + static_cast<long>(frames.size() - 1), written.end());
        EXPECT_EQ(all, c.frames);
    }
}

TEST(UserInfoService, ZipAnswerBracketsTheTransferWithHighSpeedMode) {
    auto executor = std::make_shared<RecordingExecutor>();
    auto route = std::make_shared<RecordingAdapter>();
    const UserInfoService service(executor);
    auto result =
        drain(service.respondAvatarRequest(0x1234, 0x5678, "Al", "/tmp/avatar.zip", 2048,
                                           QZTransferAdapterKind::fileTrans, engineWith(route), kSession));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.states(),
              (std::vector<QZTransferState>{QZTransferState::queued, QZTransferState::preparing,
                                            QZTransferState::transferring, QZTransferState::completed}));
    // The transfer goes through the engine, not the executor, so only three frames appear, with
    // the name after the transfer and carrying the local 0x5678.
    EXPECT_EQ(executor->frames(), (std::vector<std::string>{kOn, kNameLocal, kOff}));
    ASSERT_EQ(route->requests.size(), 1u);
    const auto& request = route->requests[0];
    // The task ID joins "avatar-" with the session string. The session, kind, adapter kind, path
    // and the 2048 byte count pass through as given.
    EXPECT_EQ(request, (TransferRequest{"avatar-AA:BB:CC:DD:EE:FF", kSession, QZTransferKind::avatar,
                                        QZTransferAdapterKind::fileTrans, "/tmp/avatar.zip", 2048,
                                        std::nullopt, std::nullopt, std::nullopt, 1, true, std::nullopt,
                                        std::nullopt, std::nullopt}));

    // Equal checksums: the name with the device's checksum, no transfer, no progress.
    executor = std::make_shared<RecordingExecutor>();
    result = drain(UserInfoService(executor).respondAvatarRequest(0x1234, 0x1234, "Al", "/tmp/avatar.zip",
                                                                  2048, QZTransferAdapterKind::fileTrans,
                                                                  engineWith(route), kSession));
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.values.empty());
    EXPECT_EQ(executor->frames(), std::vector<std::string>{kNameDevice});
    // Still one request: the equal-checksum answer never reached the route.
    EXPECT_EQ(route->requests.size(), 1u);

    // The same through a transfer service's session ID and engine.
    executor = std::make_shared<RecordingExecutor>();
    // The TransferService supplies the session ID and the engine, so the overload at the next call
    // takes neither.
    const TransferService transfer(executor, kSession, engineWith(route));
    result = drain(UserInfoService(executor).respondAvatarRequest(
        0x1234, 0x5678, "Al", "/tmp/avatar.zip", 2048, QZTransferAdapterKind::fileTrans, transfer));
    EXPECT_EQ(result.values.back().state, QZTransferState::completed);
    EXPECT_EQ(route->requests.size(), 2u);
}

TEST(UserInfoService, ZipAnswerFailures) {
    const auto lost = QZBLEError::writeFailed("scripted failure");
    struct Case {
        const char* name;
        std::shared_ptr<TransferAdapter> route;
        std::int64_t device;
        std::optional<std::size_t> failAt;
        std::vector<QZTransferState> states;
        std::vector<std::string> frames;
        std::optional<QZBLEError> error;
    };
    const auto failing = std::make_shared<ScriptedAdapter>(ScriptedAdapter::End::failed);
    const auto throwing = std::make_shared<ScriptedAdapter>(ScriptedAdapter::End::throws);
    // No chunks, so a clean run goes queued, preparing, completed with no transferring value.
    const auto fine =
        std::make_shared<FakeTransferAdapter>(QZTransferAdapterKind::fileTrans, std::vector<std::int64_t>{});
    using S = QZTransferState;
    // Unlike the callback form, a failed on is still followed by an off, and so is a failed
    // equal-checksum name. A failed name after the transfer cuts the states before completed. A
    // failed off is sent a second time, yet the stream still ends with the first off's error
    // although call 3 is not scripted to fail.
    const Case cases[] = {
        {"a failed transfer is a last value and a normal end",
         failing,
         0x1234,
         {},
         {S::queued, S::preparing, S::failed},
         {kOn, kOff},
         {}},
        {"the engine reports a failing route as a failed value",
         throwing,
         0x1234,
         {},
         {S::queued, S::preparing, S::failed},
         {kOn, kOff},
         {}},
        {"a failed high-speed on", fine, 0x1234, 0, {}, {kOn, kOff}, lost},
        {"a failed name after the transfer",
         fine,
         0x1234,
         1,
         {S::queued, S::preparing},
         {kOn, kNameLocal, kOff},
         lost},
        {"a failed high-speed off is tried once more",
         fine,
         0x1234,
         2,
         {S::queued, S::preparing, S::completed},
         {kOn, kNameLocal, kOff, kOff},
         lost},
        {"a failed name for equal checksums",
         fine,
         0x5678,
         0,
         {},
         {hx("EA 00 0B FF 74 01 00 56 78 04 00 41 00 6C"), kOff},
         lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto executor = std::make_shared<RecordingExecutor>();
        if (c.failAt) executor->failAt(*c.failAt);
        // Ten bytes are declared, and the fake adapter sends no chunks.
        const auto result = drain(UserInfoService(executor).respondAvatarRequest(
            c.device, 0x5678, "Al", "/tmp/avatar.zip", 10, QZTransferAdapterKind::fileTrans,
            engineWith(c.route), kSession));
        EXPECT_EQ(result.states(), c.states);
        EXPECT_EQ(executor->frames(), c.frames);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(UserService, ProfileSyncAndMenstrualFrames) {
    struct Case {
        const char* name;
        bool unit;
        bool report;
        std::vector<std::string> frames;
    };
    const auto profileFrame = hx("AB 00 0C FF 74 80 4B 1E AF 46 00 08 01 00 01");
    // The report frame has the layout the builder test shows for synchronizeInfoEnd, with 00 and
    // 02 before the CRC. The CRC is pushed high byte first.
    const auto crc = SettingsCrcAutoResponder::userProfileCRC(profile());
    Bytes report = testing::hexFrame("EA 00 07 00 02 01 00 02");
    report.push_back(static_cast<std::uint8_t>(crc >> 8));
    report.push_back(static_cast<std::uint8_t>(crc));
    // Frames keep this order: profile, then the temperature unit, then the report.
    const Case cases[] = {
        {"profile alone", false, false, {profileFrame}},
        {"with the temperature unit", true, false, {profileFrame, hx("AB 00 04 FF EF 80 01")}},
        {"with the manual report", false, true, {profileFrame, hexString(report)}},
        {"all three", true, true, {profileFrame, hx("AB 00 04 FF EF 80 01"), hexString(report)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto executor = std::make_shared<RecordingExecutor>();
        UserService(executor, kSession, nullptr, nullptr, nullptr).syncProfile(profile(), c.unit, c.report);
        EXPECT_EQ(executor->frames(), c.frames);
    }

    auto executor = std::make_shared<RecordingExecutor>();
    // Call 1 is the temperature unit frame, so it fails right after the profile frame.
    executor->failAt(1);
    const UserService service(executor, kSession, nullptr, nullptr, nullptr);
    EXPECT_TRUE(errorOf([&] { service.syncProfile(profile(), true, true); }));
    EXPECT_EQ(executor->commands().size(), 2u) << "no report after a failed unit";

    // A birthday decides the age byte, whatever the stored age says.
    executor = std::make_shared<RecordingExecutor>();
    auto withBirthday = profile();
    const auto now = Calendar::secondsSince1970(std::chrono::system_clock::now());
    // 40·365 + 10 days cover forty years with their leap days. The 60 more keep the birthday clear
    // of both the fortieth and the forty-first. data[7] is the age byte, where the stored 30 would
    // give 1E.
    withBirthday.birthdaySeconds =
        now - (40 * 365 + 10 + 60) * 86400;  // forty years and about two months ago
    UserService(executor, kSession, nullptr, nullptr, nullptr).setProfile(withBirthday);
    EXPECT_EQ(executor->commands().at(0).data[7], 40);

    executor = std::make_shared<RecordingExecutor>();
    const UserService menstrual(executor, kSession, nullptr, nullptr, nullptr);
    menstrual.sendMenstrualCrcResult(3, 1);
    menstrual.sendMenstrual({{0, 1709640000, 1709640000 + 4 * 86400}}, 0x1234);  // noon UTC, 5 March 2024
    const auto frames = executor->commands();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(hexString(frames[0].data), hx("AB 00 05 FF E7 00 03 01"));
    // The expected date comes from Calendar::current(), so the check holds whatever zone the
    // machine runs in. It is packed as (year − 2000)·512 + month·32 + day, so 5 March 2024 gives
    // 0x3065. The trailing 5 is the four days counted inclusively.
    const auto day = Calendar::current().components(*Calendar::instantFromSeconds(1709640000));
    const auto packed = (day.year - 2000) * 512 + day.month * 32 + day.day;
    Bytes expected = testing::hexFrame("AB 00 09 FF E7 01 12 34 02");
    expected.push_back(static_cast<std::uint8_t>(packed >> 8));
    expected.push_back(static_cast<std::uint8_t>(packed));
    expected.push_back(5);
    EXPECT_EQ(hexString(frames[1].data), hexString(expected));
}

/// An avatar package provider that plays a script and records its input.
class ScriptedProvider final : public QZAvatarPackageProvider {
  public:
    std::vector<QZAvatarPackageProgress> values;
    std::optional<QZBLEError> failure;
    std::vector<QZAvatarInput> inputs;

    // Records the input, yields every scripted value and then ends, throwing failure when one is
    // set.
    async::AsyncThrowingStream<QZAvatarPackageProgress> buildAvatarPackage(
        const QZAvatarInput& input) override {
        inputs.push_back(input);
        auto [stream, out] = async::AsyncThrowingStream<QZAvatarPackageProgress>::makeStream();
        for (const auto& value : values) out.yield(value);
        if (failure) {
            out.finishThrowing(*failure);
        } else {
            out.finish();
        }
        return std::move(stream);
    }
};

// A progress value with a fixed 0.5 in the second field and an optional URL, checksum, size and
// message.
QZAvatarPackageProgress step(QZVendorOperationStatus status, std::optional<std::filesystem::path> url = {},
                             std::optional<std::int64_t> crc = {}, std::optional<std::int64_t> size = {},
                             std::optional<std::string> message = {}) {
    return {status, 0.5, std::move(url), crc, size, std::move(message)};
}

class AvatarFromImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unique across the test processes ctest runs side by side (an address is not).
        directory = std::filesystem::temp_directory_path() / ("qzble-avatar-" + UUID::random().uuidString());
        std::filesystem::create_directories(directory);
        package = directory / "avatar.zip";
        // 321 bytes, so a test can check that totalBytes falls back to the file's own size when
        // the provider reports none.
        std::ofstream(package, std::ios::binary) << std::string(321, 'z');
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // A UserService over the fixture's executor, an engine on route and the provider; the
    // device-type provider defaults to none.
    UserService service(UserService::DeviceTypeProvider deviceType = nullptr) {
        return UserService(executor, kSession, engineWith(route), provider, std::move(deviceType));
    }

    std::filesystem::path directory;
    std::filesystem::path package;
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<RecordingAdapter> route = std::make_shared<RecordingAdapter>();
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

TEST_F(AvatarFromImage, BuildsThePackageThenAnswersWithIt) {
    using St = QZVendorOperationStatus;
    // The URL comes in the first value and the checksum only in the last, and the disconnected and
    // timedOut values in between don't end the build. 0x5678 differs from the device's 0x1234, so
    // the package is transferred and the name carries 0x5678.
    provider->values = {step(St::preparing, package), step(St::disconnected), step(St::timedOut),
                        step(St::completed, {}, 0x5678)};
    const auto result =
        drain(service([] { return std::optional<std::int64_t>(5); })
                  .respondAvatarRequest(0x1234, "Al", Bytes{1, 2, 3}, QZTransferAdapterKind::fileTrans,
                                        std::nullopt, std::nullopt));
    EXPECT_FALSE(result.error);
    ASSERT_FALSE(result.values.empty());
    EXPECT_EQ(result.values.back().state, QZTransferState::completed);
    // The input holds the image bytes, the name, the 5 from the device-type provider, and board 2
    // with the new path, as type 5 maps in the next test.
    EXPECT_EQ(provider->inputs, (std::vector<QZAvatarInput>{{Bytes{1, 2, 3}, "Al", 5, 2, true}}));
    ASSERT_EQ(route->requests.size(), 1u);
    EXPECT_EQ(route->requests[0].path, package.string());
    EXPECT_EQ(route->requests[0].totalBytes, 321) << "no size reported: the file's own";
    EXPECT_EQ(executor->frames(), (std::vector<std::string>{kOn, kNameLocal, kOff}));
}

TEST_F(AvatarFromImage, BoardTypeAndAvatarPathFollowTheDeviceType) {
    struct Case {
        const char* name;
        UserService::DeviceTypeProvider deviceType;
        std::optional<std::int64_t> boardType;
        std::optional<bool> newPath;
        std::int64_t expectedBoard;
        bool expectedPath;
    };
    // Wraps a fixed value in a device-type provider.
    const auto type = [](std::optional<std::int64_t> t) { return [t] { return t; }; };
    // Types 4 and 8 give board 1, type 5 gives 2, and other types, no type or no provider give 0.
    // Only 5 and 8 turn the new path on. Explicitly given values override both.
    const Case cases[] = {
        {"type 4", type(4), {}, {}, 1, false},      {"type 5", type(5), {}, {}, 2, true},
        {"type 6", type(6), {}, {}, 0, false},      {"type 7", type(7), {}, {}, 0, false},
        {"type 8", type(8), {}, {}, 1, true},       {"unknown type", type(std::nullopt), {}, {}, 0, false},
        {"no provider", nullptr, {}, {}, 0, false}, {"given values win", type(5), 9, false, 9, false},
    };
    // One completed value with a URL, checksum 0x1234 and size 10 answers every case.
    provider->values = {step(QZVendorOperationStatus::completed, package, 0x1234, 10)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider->inputs.clear();
        drain(service(c.deviceType)
                  .respondAvatarRequest(0x1234, "Al", {}, QZTransferAdapterKind::fileTrans, c.boardType,
                                        c.newPath));
        ASSERT_EQ(provider->inputs.size(), 1u);
        EXPECT_EQ(provider->inputs[0].boardType, c.expectedBoard);
        EXPECT_EQ(provider->inputs[0].useNewAvatarPath, c.expectedPath);
    }
    // The package's checksum equals the device's: only the user name, no transfer.
    EXPECT_TRUE(route->requests.empty());
    EXPECT_EQ(executor->frames().back(), kNameDevice);
}

TEST_F(AvatarFromImage, PackageStepFailuresSendNothing) {
    using St = QZVendorOperationStatus;
    struct Case {
        const char* name;
        std::vector<QZAvatarPackageProgress> values;
        std::optional<QZBLEError> providerError;
        QZBLEError error;
    };
    // Each of these ends the stream with its error before any progress value, frame or transfer
    // request.
    const Case cases[] = {
        {"cancelled", {step(St::cancelled)}, {}, QZBLEError::cancelled("avatar package provider cancelled")},
        {"failed with a message",
         {step(St::failed, {}, {}, {}, "disk full")},
         {},
         QZBLEError::vendorFailed("disk full")},
        {"failed without one",
         {step(St::failed)},
         {},
         QZBLEError::vendorFailed("avatar package provider failed")},
        {"completed without a checksum",
         {step(St::completed, package)},
         {},
         QZBLEError::vendorFailed("avatar package provider completed without output URL or CRC")},
        {"ended without a URL",
         {step(St::transferring, {}, 7)},
         {},
         QZBLEError::vendorFailed("avatar package provider ended without output URL or CRC")},
        {"the provider's stream fails",
         {step(St::preparing, package, 7)},
         QZBLEError::writeFailed("disk gone"),
         QZBLEError::writeFailed("disk gone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider->values = c.values;
        provider->failure = c.providerError;
        const auto result = drain(service().respondAvatarRequest(
            0x1234, "Al", {}, QZTransferAdapterKind::fileTrans, std::nullopt, std::nullopt));
        EXPECT_TRUE(result.values.empty());
        EXPECT_EQ(result.error, c.error);
    }
    // The executor and route are shared by all six cases, so these checks cover them together.
    EXPECT_TRUE(executor->commands().empty());
    EXPECT_TRUE(route->requests.empty());

    // A stream that ends after values carrying URL and checksum still yields a package; a
    // missing file ends the stream with the file system's error.
    provider->failure.reset();
    // The URL from preparing and the checksum from transferring are combined, though no completed
    // value arrives.
    provider->values = {step(St::preparing, package), step(St::transferring, {}, 0x5678)};
    auto result =
        drain(service().respondAvatarRequest(0x1234, "Al", {}, QZTransferAdapterKind::fileTrans, {}, {}));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(route->requests.size(), 1u);
    provider->values = {step(St::completed, directory / "missing.zip", 0x5678)};
    // With the package file missing, next() throws std::filesystem::filesystem_error rather than a
    // QZBLEError.
    auto stream = service().respondAvatarRequest(0x1234, "Al", {}, QZTransferAdapterKind::fileTrans, {}, {});
    EXPECT_THROW(
        {
            while (stream.next()) {
            }
        },
        std::filesystem::filesystem_error);
}

TEST(UserService, StreamFormsNeedTheEngineAndTheProvider) {
    auto executor = std::make_shared<RecordingExecutor>();
    auto provider = std::make_shared<ScriptedProvider>();
    const auto engine = engineWith(std::make_shared<RecordingAdapter>());
    const auto required = QZBLEError::vendorFailed("transfer engine is required");
    // Without an engine both stream forms end with the same vendorFailed error. A missing session
    // ID gives that error too.
    const UserService noEngine(executor, kSession, nullptr, provider, nullptr);
    EXPECT_EQ(
        drain(noEngine.respondAvatarRequest(1, 2, "Al", "/tmp/a.zip", 1, QZTransferAdapterKind::fileTrans))
            .error,
        required);
    EXPECT_EQ(
        drain(noEngine.respondAvatarRequest(1, "Al", {}, QZTransferAdapterKind::fileTrans, {}, {})).error,
        required);
    const UserService noSession(executor, std::nullopt, engine, provider, nullptr);
    EXPECT_EQ(
        drain(noSession.respondAvatarRequest(1, "Al", {}, QZTransferAdapterKind::fileTrans, {}, {})).error,
        required);
    // With the engine and session present, only the missing provider is reported.
    const UserService noProvider(executor, kSession, engine, nullptr, nullptr);
    EXPECT_EQ(
        drain(noProvider.respondAvatarRequest(1, "Al", {}, QZTransferAdapterKind::fileTrans, {}, {})).error,
        QZBLEError::vendorFailed("avatar package provider unavailable"));
    // Every refusal happens before the provider is asked or any frame is sent.
    EXPECT_TRUE(provider->inputs.empty());
    EXPECT_TRUE(executor->commands().empty());

    // The plain answer needs neither.
    EXPECT_FALSE(noEngine.respondAvatarRequest(0x1234, 0x5678, "Al"));
    EXPECT_TRUE(noEngine.respondAvatarRequest(0x1234, 0x1234, "Al"));
    EXPECT_EQ(executor->frames(), std::vector<std::string>{kNameDevice});
}

TEST(DefaultZipHandler, UnpacksAndPacksNothing) {
    const auto directory = std::filesystem::temp_directory_path() / "qzble-zip-handler-test";
    // Removed first, so the final exists check shows that the handler created nothing.
    std::filesystem::remove_all(directory);
    DefaultZipHandler handler;
    QZZipHandler& asInterface = handler;
    // All four calls return false, including empty paths and a name containing "..".
    EXPECT_FALSE(asInterface.unzip("/nonexistent/archive.zip", directory.string()));
    EXPECT_FALSE(asInterface.unzip("", ""));
    EXPECT_FALSE(asInterface.createZip(Bytes{1, 2, 3}, "dial.bin"));
    EXPECT_FALSE(asInterface.createZip({}, "../escape.bin"));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
}  // namespace qzble
