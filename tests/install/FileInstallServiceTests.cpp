// The file install service: its routes, the dial SDK's events as install events, the commands
// that report an outcome to the device, and the device-command routes against the wearable.

#include <sstream>

#include "install/InstallTestDoubles.hpp"
#include "qzble/features/music/MusicCommandBuilder.hpp"
#include "qzble/install/DialTransferBLEService.hpp"
#include "qzble/install/QZFileInstallService.hpp"
#include "qzble/support/PrivateFiles.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble::installtest {
namespace {

using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;
using Sdk = QZDialSDKEvent;

/// Each event as "status progress" ("installing 0.5", "error:Device storage full 0").
std::vector<std::string> texts(const Outcome<QZFileInstallEvent>& outcome) {
    std::vector<std::string> out;
    for (const auto& event : outcome.values) {
        // Each status alternative is tested in turn; an Error prints "error:" and its message, so
        // "error:Device storage full 0" is an error event at progress 0.
        const auto& changed = event.changed();
        std::ostringstream text;
        if (auto* e = changed.status.get_if<QZFileInstallStatus::Error>()) text << "error:" << e->message;
        if (changed.status.is<QZFileInstallStatus::Initializing>()) text << "initializing";
        if (changed.status.is<QZFileInstallStatus::Installing>()) text << "installing";
        if (changed.status.is<QZFileInstallStatus::Complete>()) text << "complete";
        // Progress is printed with default stream formatting, six significant digits, which is why
        // one third shows as 0.333333.
        text << " " << changed.progress;
        out.push_back(text.str());
    }
    return out;
}

// Keeps the doubles next to the service, so tests can inspect what was sent, pushed and zipped.
struct Service {
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<ScriptedDialSDK> sdk;
    std::shared_ptr<ScriptedZipHandler> zip;
    std::shared_ptr<QZFileInstallService> service;
};

// Builds a QZFileInstallService for a chip byte, with the given SDK double or null, an image
// converter only when converter is true, a zip handler writing into dir, the file-transfer switch
// and a fixed phone model string.
Service make(std::uint8_t chip, std::shared_ptr<ScriptedDialSDK> sdk, bool converter, const TempDir& dir,
             ScriptedZipHandler::Mode zipMode = ScriptedZipHandler::Mode::write, bool transferEnabled = true,
             std::string model = "iPhone14,2") {
    Service s;
    s.sdk = std::move(sdk);
    s.zip = std::make_shared<ScriptedZipHandler>(dir.path(), zipMode);
    SessionFeatureConfiguration switches;
    switches.fileTransferEnabled = transferEnabled;
    s.service = std::make_shared<QZFileInstallService>(
        s.executor, chip, s.sdk, converter ? std::make_shared<ScriptedImageConverter>() : nullptr, s.zip,
        switches, std::make_shared<FixedModelIdentifier>(std::move(model)));
    return s;
}

TEST(QZFileInstallService, WithFileTransferOffEveryInstallReportsOnlyThatItIsUnavailable) {
    TempDir dir;
    auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir, ScriptedZipHandler::Mode::write, false);
    // Six install kinds, taking paths, bytes and names, all hit the same switch.
    const std::vector<std::function<QZFileInstallStream()>> installs = {
        [&] { return s.service->installDial("x"); },
        [&] { return s.service->installCustomDial({1}, {}); },
        [&] { return s.service->installWallpaper({1}); },
        [&] { return s.service->installAvatar({1}, "n"); },
        [&] { return s.service->installAppMarket("x"); },
        [&] { return s.service->installMusic("x"); },
    };
    for (const auto& install : installs) {
        // Each one yields exactly one event, the unavailable error at 0, with no initializing
        // event before it.
        EXPECT_EQ(texts(drain(install())), std::vector<std::string>{"error:File transfer is unavailable 0"});
    }
    EXPECT_TRUE(s.sdk->pushes().empty());
    EXPECT_TRUE(s.executor->commands().empty());
}

TEST(QZFileInstallService, RoutesFollowTheChipAndWhatTheHostSupplied) {
    TempDir dir;
    const auto dial = dir.write("dial.bin", patterned(2100));  // three blocks over commands
    // 2100 bytes split into blocks of 1024, 1024 and 52, so after initializing at 0 the progress
    // moves in thirds and ends complete at 1.
    const std::vector<std::string> overCommands = {"initializing 0", "installing 0.333333",
                                                   "installing 0.666667", "installing 1", "complete 1"};
    {
        SCOPED_TRACE("chip 3 with an SDK is no SiChe chip");
        // With chip 3 the SDK is not used for dials, which go over commands, and AppMarket and
        // Music are refused.
        auto s = make(3, std::make_shared<ScriptedDialSDK>(), true, dir);
        EXPECT_EQ(texts(drain(s.service->installDial(dial))), overCommands);
        EXPECT_EQ(texts(drain(s.service->installAppMarket(dial))),
                  std::vector<std::string>{"error:AppMarket requires SiChe + SFDialPlateSDK 0"});
        EXPECT_EQ(texts(drain(s.service->installMusic(dial))),
                  std::vector<std::string>{"error:Music requires SiChe + SFDialPlateSDK 0"});
        EXPECT_TRUE(s.sdk->pushes().empty());
    }
    {
        SCOPED_TRACE("chip 8 without an SDK");
        // Chip 8 with no SDK also falls back to the command route.
        auto s = make(8, nullptr, true, dir);
        EXPECT_EQ(texts(drain(s.service->installDial(dial))), overCommands);
    }
    {
        SCOPED_TRACE("chip 2 with an SDK but no converter");
        // Chip 2 with an SDK but no image converter refuses wallpapers and avatars, and nothing is
        // pushed.
        auto s = make(2, std::make_shared<ScriptedDialSDK>(), false, dir);
        EXPECT_EQ(texts(drain(s.service->installWallpaper({1}))),
                  std::vector<std::string>{"error:Wallpaper requires SiChe + SFDialPlateSDK 0"});
        EXPECT_EQ(texts(drain(s.service->installAvatar({1}, "n"))),
                  std::vector<std::string>{"error:Avatar requires SiChe + SFDialPlateSDK 0"});
        EXPECT_TRUE(s.sdk->pushes().empty());
    }
    {
        SCOPED_TRACE("a missing file over commands");
        auto s = make(3, nullptr, false, dir);
        // A missing file still gives the initializing event first, then the invalidFile error, and
        // no command is sent.
        const auto outcome = texts(drain(s.service->installDial((dir.path() / "none.bin").string())));
        ASSERT_EQ(outcome.size(), 2u);
        EXPECT_EQ(outcome[1], "error:" + std::string(FileInstallError::invalidFile().what()) + " 0");
        EXPECT_TRUE(s.executor->commands().empty());
    }
}

TEST(QZFileInstallService, PackagePushesMapTheSdkEvents) {
    TempDir dir;
    struct Row {
        std::string name;
        std::vector<QZDialSDKEvent> script;
        std::vector<std::string> expected;
    };
    // SDK progress 50 becomes 0.5, and a completion becomes complete at 1; a completion message
    // containing 33 or 37 becomes "Device storage full", and any other message is passed through
    // as the error; events that end without a completion give an error after the last progress
    // value.
    const std::vector<Row> rows = {
        {"success",
         {{Sdk::BleStateChanged{true}}, {Sdk::Progress{50}}, {Sdk::Completed{}}},
         {"initializing 0", "installing 0.5", "complete 1"}},
        {"33 means storage full",
         {{Sdk::Completed{"error 33"}}},
         {"initializing 0", "error:Device storage full 0"}},
        {"37 means storage full",
         {{Sdk::Completed{"code=37"}}},
         {"initializing 0", "error:Device storage full 0"}},
        {"another failure", {{Sdk::Completed{"busy"}}}, {"initializing 0", "error:busy 0"}},
        {"events end without completion",
         {{Sdk::Progress{10}}},
         {"initializing 0", "installing 0.1", "error:Dial SDK events ended without completion 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Chip 5 with an SDK and a converter pushes both dials and app-market packages through the
        // SDK.
        auto s = make(5, std::make_shared<ScriptedDialSDK>(row.script), true, dir);
        EXPECT_EQ(texts(drain(s.service->installDial("/pkg/dial.zip"))), row.expected);
        EXPECT_EQ(texts(drain(s.service->installAppMarket("/pkg/app.zip"))), row.expected);
        // Dials are pushed with type 0 and app-market packages with type 5; the zip path is passed
        // through unchanged, with an empty device identifier and no byte alignment.
        const auto pushes = s.sdk->pushes();
        ASSERT_EQ(pushes.size(), 2u);
        EXPECT_EQ(pushes[0].type, 0);
        EXPECT_EQ(pushes[1].type, 5);
        EXPECT_EQ(pushes[0].zipURL, "/pkg/dial.zip");
        EXPECT_EQ(pushes[0].deviceIdentifier, "");
        EXPECT_FALSE(pushes[0].byteAlign);
    }
}

TEST(QZFileInstallService, SliceLengthFollowsThePhoneModel) {
    // In these rows, iPhone9,2 and iPhone1,1 get 1024-byte slices, while iPhone10,1, x86_64 and an
    // empty model get 10240.
    const std::vector<std::pair<std::string, std::int64_t>> rows = {
        {"iPhone9,2", 1024}, {"iPhone1,1", 1024}, {"iPhone10,1", 10240}, {"x86_64", 10240}, {"", 10240}};
    TempDir dir;
    for (const auto& [model, slice] : rows) {
        SCOPED_TRACE(model);
        auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir, ScriptedZipHandler::Mode::write,
                      true, model);
        (void)drain(s.service->installDial("/pkg/dial.zip"));
        EXPECT_EQ(s.sdk->pushes().at(0).maxSliceLength, slice);
    }
    // The uname-based provider must return some non-empty model on the host that runs the tests.
    EXPECT_FALSE(UnameModelIdentifierProvider{}.hardwareModelIdentifier().empty());
}

TEST(QZFileInstallService, MusicIsBracketedByTransportStatusAndKeepsTheSdkMessage) {
    TempDir dir;
    // Each row holds the SDK script, the closing transport-status frame, the last event and the
    // failure flag given to the music builder.
    const std::vector<std::tuple<std::string, std::vector<QZDialSDKEvent>, std::string, std::string, int>>
        rows = {
            {"success",
             {{Sdk::Progress{100}}, {Sdk::Completed{}}},
             "EA 00 05 00 10 02 01 00",
             "complete 1",
             0},
            {"failure", {{Sdk::Completed{"error 33"}}}, "EA 00 05 00 10 02 01 01", "error:error 33 0", 1},
        };
    for (const auto& [name, script, closing, last, failure] : rows) {
        SCOPED_TRACE(name);
        auto s = make(4, std::make_shared<ScriptedDialSDK>(script), false, dir);
        s.executor->failAt(0);  // the opening status is best effort
        const auto events = texts(drain(s.service->installMusic("/music/song.mp3")));
        EXPECT_EQ(events.back(), last);
        // Both status frames are recorded, the opening one included even though its send failed;
        // the closing frame's last byte is 00 on success and 01 on failure.
        EXPECT_EQ(s.executor->frames(), hxs({"EA 00 05 00 10 02 00 00", closing}));
        // The music builder's own commands, with their expectations, not a look-alike frame.
        const MusicCommandBuilder music;
        // commands() is compared as whole BLECommand values, so each status must equal the
        // builder's command in every field, not just in its bytes.
        EXPECT_EQ(s.executor->commands(), (std::vector<BLECommand>{music.sendTransportStatus(0, 0),
                                                                   music.sendTransportStatus(1, failure)}));
        // Music is pushed with type 4 and byte alignment on; on failure, the SDK's own "error 33"
        // is kept instead of the storage-full text.
        EXPECT_EQ(s.sdk->pushes().at(0).type, 4);
        EXPECT_TRUE(s.sdk->pushes().at(0).byteAlign);
    }
}

TEST(QZFileInstallService, PicturePushesPackTheConvertedImageAndTellTheDeviceTheOutcome) {
    TempDir dir;
    const CustomDialStyleConfig extended{10, 20, 30, 1, 2, 3, 2};
    const CustomDialStyleConfig standard{10, 20, 30, 1, 2, 3, 0};
    const std::vector<QZDialSDKEvent> ok{{Sdk::Completed{}}};
    const std::vector<QZDialSDKEvent> full{{Sdk::Completed{"33"}}};
    // These are the same success and failure frames as kSuccess and kFailure in the dial service
    // tests.
    const auto success = hx("AD 00 00 00 00 00 00 00 00 00 00 01");
    const auto failure = hx("AD 00 00 00 00 00 00 00 00 00 00 02");
    struct Row {
        std::string name;
        std::uint8_t chip;
        std::vector<QZDialSDKEvent> script;
        std::function<QZFileInstallStream(QZFileInstallService&)> install;
        std::string fileName;
        std::uint16_t type;
        std::vector<std::string> commands;
        std::string last;
    };
    // Archive paths traced by the rows: chips 5 and 8 use "dyn/", chip 2 uses "ex/", and chip 4's
    // avatar uses "sys/"; wallpapers and avatars push type 2, custom dials type 3.
    const std::vector<Row> rows = {
        {"wallpaper, chip 5",
         5,
         ok,
         [](auto& s) { return s.installWallpaper({0x89}); },
         "dyn/resource/clock_bg.bin",
         2,
         {},
         "complete 1"},
        {"wallpaper, chip 2",
         2,
         ok,
         [](auto& s) { return s.installWallpaper({0x89}); },
         "ex/resource/clock_bg.bin",
         2,
         {},
         "complete 1"},
        {"avatar, chip 4",
         4,
         ok,
         [](auto& s) { return s.installAvatar({0x89}, "X"); },
         "sys/app/setting/avatar.bin",
         2,
         {hx("EA 00 09 FF 74 01 00 00 00 02 00 58")},
         "complete 1"},
        {"avatar, chip 8, failed",
         8,
         full,
         [](auto& s) { return s.installAvatar({0x89}, "X"); },
         "dyn/app/setting/avatar.bin",
         2,
         {hx("EA 00 09 FF 74 01 01 00 00 02 00 58")},
         "error:Device storage full 0"},
        {"custom dial, extended style",
         5,
         ok,
         [&](auto& s) { return s.installCustomDial({0x89}, extended); },
         "dyn/resource/clock_bg.bin",
         3,
         {success, hx("EA 00 09 00 0D 01 0A 14 1E 01 02 03")},
         "complete 1"},
        {"custom dial, standard style",
         2,
         ok,
         [&](auto& s) { return s.installCustomDial({0x89}, standard); },
         "ex/resource/clock_bg.bin",
         3,
         {success, hx("AB 00 07 FF 9C 0A 14 1E 03 02")},
         "complete 1"},
        {"custom dial, failed",
         5,
         full,
         [&](auto& s) { return s.installCustomDial({0x89}, standard); },
         "dyn/resource/clock_bg.bin",
         3,
         {failure},
         "error:Device storage full 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = make(row.chip, std::make_shared<ScriptedDialSDK>(row.script), true, dir);
        const auto events = texts(drain(row.install(*s.service)));
        EXPECT_EQ(events.front(), "initializing 0");
        EXPECT_EQ(events.back(), row.last);
        EXPECT_EQ(s.zip->names(), std::vector<std::string>{row.fileName});
        // The archived bytes are {chip, 0x89}: the chip byte ahead of the one-byte picture 0x89.
        EXPECT_EQ(s.zip->contents(), (std::vector<Bytes>{{row.chip, 0x89}}));
        ASSERT_EQ(s.sdk->pushes().size(), 1u);
        EXPECT_EQ(s.sdk->pushes()[0].type, row.type);
        // Each push points the SDK at an archive that already exists, with byte alignment off.
        EXPECT_TRUE(s.sdk->pushes()[0].archiveExisted);
        EXPECT_FALSE(s.sdk->pushes()[0].byteAlign);
        // An avatar sends one EA frame whose byte after 01 is 00 on success and 01 when storage is
        // full; a custom dial sends the success frame and then its style (EA for the extended
        // style, whose last field is 2, AB for the standard one), or the failure frame alone.
        EXPECT_EQ(s.executor->frames(), row.commands);
    }
}

TEST(QZFileInstallService, PackingFailuresReportToTheDeviceAndTheHost) {
    TempDir dir;
    const auto failure = hx("AD 00 00 00 00 00 00 00 00 00 00 02");
    {
        SCOPED_TRACE("zip handler makes no archive");
        // When the handler makes no archive, the host gets "Failed to create zip" and the device
        // gets the failure frame.
        auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir, ScriptedZipHandler::Mode::none);
        EXPECT_EQ(texts(drain(s.service->installCustomDial({1}, {}))),
                  (std::vector<std::string>{"initializing 0", "error:Failed to create zip 0"}));
        EXPECT_EQ(s.executor->frames(), std::vector<std::string>{failure});
    }
    {
        SCOPED_TRACE("no archive and the failure report fails too: sent twice, its error reported");
        auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir, ScriptedZipHandler::Mode::none);
        // When the failure report itself fails, it is sent a second time, and the host sees the
        // write error instead of the packing error.
        s.executor->failAt(0);
        EXPECT_EQ(
            texts(drain(s.service->installCustomDial({1}, {}))),
            (std::vector<std::string>{
                "initializing 0",
                "error:" + std::string(QZBLEError::writeFailedMessage("scripted failure").what()) + " 0"}));
        EXPECT_EQ(s.executor->frames(), (std::vector<std::string>{failure, failure}));
    }
    {
        SCOPED_TRACE("zip handler fails");
        auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir, ScriptedZipHandler::Mode::fail);
        // A failing zip handler's message reaches the host unchanged, the device gets the failure
        // frame, and nothing is pushed.
        EXPECT_EQ(texts(drain(s.service->installCustomDial({1}, {}))),
                  (std::vector<std::string>{"initializing 0", "error:zip failed 0"}));
        EXPECT_EQ(s.executor->frames(), std::vector<std::string>{failure});
        EXPECT_TRUE(s.sdk->pushes().empty());
    }
    {
        SCOPED_TRACE("a style that does not fit a byte is refused before anything");
        auto s = make(5, std::make_shared<ScriptedDialSDK>(), true, dir);
        // 300 does not fit in a byte, so a single error event is the whole output and no archive
        // entry is written.
        const auto events = texts(drain(s.service->installCustomDial({1}, {300, 0, 0, 0, 0, 0, 0})));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].rfind("error:", 0), 0u);
        EXPECT_TRUE(s.zip->names().empty());
    }
}

/// The dial transfer over commands and the custom dial's command route against the wearable.
class DialOverCommandsEndToEnd : public InstallEndToEnd {
  protected:
    /// Files the command route of custom dials left in the private directory.
    static std::size_t leftoverPictures() {
        // Counts the files whose names start with "dial_" in install-images under the private
        // temporary directory; a missing directory counts as zero.
        const auto directory = privateTemporaryDirectory() / "install-images";
        if (!std::filesystem::exists(directory)) return 0;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            if (entry.path().filename().string().rfind("dial_", 0) == 0) ++count;
        return count;
    }
};

TEST_F(DialOverCommandsEndToEnd, BlocksTravelInAnsweredSerialAndDataCommands) {
    const Bytes file = patterned(2049);  // blocks of 1024, 1024 and 1
    const auto path = files.write("dial.bin", file);
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> progress;
    // The callback gets the block index, the block count and whether this is the last block.
    DialTransferBLEService(executor).transfer(
        path, 185, [&](std::int64_t i, std::int64_t n, bool last) { progress.emplace_back(i, n, last); });
    EXPECT_EQ(progress, (std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{
                            {0, 3, false}, {1, 3, false}, {2, 3, true}}));
    // The simulated device rebuilt the exact file and counted no CRC mismatch.
    EXPECT_EQ(device->dialCommandFile(), file);
    EXPECT_EQ(device->crcErrors(), 0u);
    // The one-byte block: its header, then one data command of 6 bytes whose length still reads 182.
    const auto items = wearable->receivedData();
    ASSERT_GE(items.size(), 2u);
    // The last two items received are the header of the one-byte block and its single data
    // command.
    const auto& header = items[items.size() - 2];
    ASSERT_EQ(header.size(), 12u);
    EXPECT_EQ(hexString(ByteView(header).first(5)), "B0 00 01 00 02");
    EXPECT_EQ(hexString(ByteView(header).last(5)), "01 00 00 08 01");
    EXPECT_EQ(items.back().size(), 6u);
    EXPECT_EQ(hexString(ByteView(items.back()).first(5)), "AF 00 B6 00 02");
}

TEST_F(DialOverCommandsEndToEnd, AnUnansweredHeaderFailsAfterTheCommandTimeOut) {
    const auto path = files.write("dial.bin", patterned(1500));
    // The device leaves header index 1 unanswered, after the first 1024-byte block has been
    // accepted.
    device->neverAnswerDialSerial(1);
    // The transfer runs on its own task so the test thread can drive the manual clock; errorOf
    // returns the thrown QZBLEError as a value.
    async::Task<std::optional<QZBLEError>> task([&] {
        return settingstest::errorOf([&] { DialTransferBLEService(executor).transfer(path, 185, nullptr); });
    });
    // Waits until the first block has fully arrived before the clock is moved.
    ASSERT_TRUE(test::eventually(*queue, [&] { return device->dialCommandFile().size() == 1024; }));
    // Up to four rounds of flushing, advancing the clock by 5 s and waiting one second, stopping
    // as soon as the task ends.
    for (int step = 0; step < 4 && !task.isFinished(); ++step) {
        flush();
        clock->advance(std::chrono::seconds(5));
        test::eventually(
            *queue, [&] { return task.isFinished(); }, std::chrono::seconds(1));
    }
    const auto error = task.value();
    ASSERT_TRUE(error);
    // Only the kind is compared, because commandTimedOut carries a command byte.
    EXPECT_EQ(error->kind(), QZBLEError::commandTimedOut(0xB0).kind()) << error->what();
    EXPECT_EQ(device->dialCommandFile().size(), 1024u);  // no data for the unanswered block
}

TEST_F(DialOverCommandsEndToEnd, ACustomDialPictureTravelsThenItsStyleAndNoFileStaysBehind) {
    TempDir dir;
    const Bytes picture = patterned(1500);
    // Chip 3 with no SDK, converter or zip handler sends the custom dial over commands.
    auto service = std::make_shared<QZFileInstallService>(executor, 3, nullptr, nullptr, nullptr,
                                                          SessionFeatureConfiguration{});
    // Comparing before and after tolerates files left in the shared directory by other tests.
    const auto before = leftoverPictures();
    // 1500 bytes travel in two blocks, hence progress 0.5 and then 1.
    auto events = texts(drain(service->installCustomDial(picture, {10, 20, 30, 1, 2, 3, 0})));
    EXPECT_EQ(events,
              (std::vector<std::string>{"initializing 0", "installing 0.5", "installing 1", "complete 1"}));
    EXPECT_EQ(device->dialCommandFile(), picture);
    // Exactly one AB 9C style frame, in legacy form, follows the picture.
    EXPECT_EQ(framesOf(0xAB, 0x9C), std::vector<std::string>{hx("AB 00 07 FF 9C 0A 14 1E 03 02")});
    EXPECT_EQ(leftoverPictures(), before);

    // Losing the link after the first block makes this install fail, and its temporary picture is
    // still removed.
    device->loseLinkAfterBlock(0);
    events = texts(drain(service->installCustomDial(picture, {10, 20, 30, 1, 2, 3, 0})));
    EXPECT_EQ(events.back().rfind("error:", 0), 0u);
    EXPECT_EQ(leftoverPictures(), before);
}

}  // namespace
}  // namespace qzble::installtest
