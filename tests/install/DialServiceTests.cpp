// The dial service: request fields and task identifiers, market routing, the custom-dial command
// sequences with their failure paths, and the SiChe package flow.

#include "install/InstallTestDoubles.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/install/DialService.hpp"
#include "qzble/transfer/QZDialPackageProvider.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble::installtest {
namespace {

using qzble::testing::hexFrame;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;
using A = QZTransferAdapterKind;
using End = ScriptedAdapter::End;
using V = QZVendorOperationStatus;

// kOn and kOff differ only in their last byte, and every Zhongke custom-dial sequence below opens
// with kOn and closes with kOff; kStart, kSuccess and kFailure also differ only in their last
// byte, and kStart is followed by exactly one of the other two unless the start frame itself
// failed.
const std::string kOn = hx("AB 00 04 FF 87 80 01");
const std::string kOff = hx("AB 00 04 FF 87 80 00");
const std::string kStart = hx("AD 00 00 00 00 00 00 00 00 00 00 00");
const std::string kSuccess = hx("AD 00 00 00 00 00 00 00 00 00 00 01");
const std::string kFailure = hx("AD 00 00 00 00 00 00 00 00 00 00 02");

/// The identifier's prefix and whether the rest reads as seconds with a fraction.
bool hasTimeAfter(const std::string& taskID, const std::string& prefix) {
    // rfind at position 0 matches only at the very start, so this is a prefix test; an identifier
    // without the prefix fails at once.
    if (taskID.rfind(prefix, 0) != 0) return false;
    const auto rest = taskID.substr(prefix.size());
    // The remainder must be non-empty, contain a dot and parse as a number above 1e9:
    // "dial-2000000000.5" passes, while "dial-42.5" fails on the size check; std::stod throws on a
    // remainder that does not start with a number, which fails the test through the exception
    // rather than by returning false.
    return !rest.empty() && rest.find('.') != std::string::npos && std::stod(rest) > 1e9;
}

// Package provider double that records every input it is given and replays a fixed list of
// progress values, optionally ending with a vendor failure, so each test controls exactly what the
// dial service reads back.
class ScriptedPackageProvider final : public QZDialPackageProvider {
  public:
    explicit ScriptedPackageProvider(std::vector<QZDialPackageProgress> script, bool failsAtEnd = false)
        : script_(std::move(script)), failsAtEnd_(failsAtEnd) {}
    async::AsyncThrowingStream<QZDialPackageProgress> buildDialPackage(const QZDialInput& input) override {
        {
            // This lock pairs with the one in inputs(), so the test thread sees each recorded
            // input whole while the service is still running.
            std::lock_guard lock(mutex_);
            inputs_.push_back(input);
        }
        // The stream is filled completely before it is returned, so the reader sees every scripted
        // value and then the end or the error, however slowly it reads.
        auto [stream, out] = async::AsyncThrowingStream<QZDialPackageProgress>::makeStream();
        for (const auto& value : script_) (void)out.yield(value);
        // With failsAtEnd set, the reader gets every scripted value and then the "provider
        // crashed" vendor failure instead of a normal end.
        if (failsAtEnd_) out.finishThrowing(QZBLEError::vendorFailed("provider crashed"));
        out.finish();
        return std::move(stream);
    }
    // Returns a copy taken under the lock, so callers can index into it safely while the service
    // keeps working.
    std::vector<QZDialInput> inputs() const {
        std::lock_guard lock(mutex_);
        return inputs_;
    }

  private:
    std::vector<QZDialPackageProgress> script_;
    bool failsAtEnd_;
    mutable std::mutex mutex_;
    std::vector<QZDialInput> inputs_;
};

// Wires a TransferEngine with transfers enabled over the given adapters, and a DialService on
// session "s-1" over that engine; executor is declared first, so it is already constructed when
// the initializer list hands it to the service.
struct Fixture {
    // withExecutor=false gives the service a null executor, which the custom-dial flows reject;
    // null providers leave the package, device-type and device-info lookups absent.
    explicit Fixture(std::vector<std::shared_ptr<TransferAdapter>> adapters,
                     std::shared_ptr<QZDialPackageProvider> provider = nullptr,
                     DialService::DeviceTypeProvider deviceType = nullptr,
                     DialService::DeviceInfoProvider info = nullptr, bool withExecutor = true)
        : engine(std::make_shared<TransferEngine>(std::move(adapters),
                                                  TransferEngine::Configuration::enabled())),
          service(QZBLESessionID("s-1"), engine, withExecutor ? executor : nullptr, std::move(provider),
                  std::move(deviceType), std::move(info), ExtrasCommandBuilder{}) {}

    // Records every command the service sends and can be told to fail the one at a zero-based
    // index; tests compare its frames() with expected hex strings.
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<TransferEngine> engine;
    DialService service;
};

TEST(DialService, SingleFileInstallsBuildTheirRequests) {
    auto raw = std::make_shared<ScriptedAdapter>(A::raw);
    auto zk = std::make_shared<ScriptedAdapter>(A::zk);
    Fixture f({raw, zk});

    // A raw-route install reports queued, preparing, transferring and completed in that order, one
    // state for each value drained.
    auto installed = drain(f.service.install("/d/dial.bin", A::raw, 500, "face"));
    ASSERT_FALSE(installed.error) << installed.message();
    EXPECT_EQ(states(installed.values),
              (std::vector<QZTransferState>{QZTransferState::queued, QZTransferState::preparing,
                                            QZTransferState::transferring, QZTransferState::completed}));
    // The Zhongke file install goes to the zk adapter rather than the raw one, even though both
    // are registered; its kind and description come from the arguments.
    auto zhongke =
        drain(f.service.installZhongke568x569xFile("/d/song.mp3", 700, QZTransferKind::music, "song"));
    ASSERT_FALSE(zhongke.error) << zhongke.message();

    // Each adapter recorded exactly the request it served, so at(0) is that install's request and
    // not one from the other route.
    const auto dial = raw->requests().at(0);
    EXPECT_TRUE(hasTimeAfter(dial.taskID, "dial-")) << dial.taskID;
    EXPECT_EQ(dial.kind, QZTransferKind::dial);
    EXPECT_EQ(dial.path, "/d/dial.bin");
    EXPECT_EQ(dial.totalBytes, 500);
    EXPECT_EQ(dial.remoteFileDescription, "face");
    EXPECT_EQ(dial.fileCount, 1);
    EXPECT_TRUE(dial.announceFileCount);
    EXPECT_EQ(dial.sessionID, QZBLESessionID("s-1"));
    const auto music = zk->requests().at(0);
    EXPECT_TRUE(hasTimeAfter(music.taskID, "zhongke-file-")) << music.taskID;
    EXPECT_EQ(music.kind, QZTransferKind::music);
    EXPECT_EQ(music.remoteFileDescription, "song");
}

TEST(DialService, MarketDialsTakeTheRouteOfThePlatformAndPackage) {
    struct Row {
        std::string name;
        std::optional<std::int64_t> platform;
        bool bigFile;
        std::optional<QZDialPackageType> type;
        bool withInfo;
        std::optional<A> adapter;  // nothing: unsupported
    };
    // Routing traced by the rows: platform 10 goes to zk whatever the package; platform 9 goes to
    // siche for a SiChe zip, or to zk when big files are supported; an rtt dial or a missing
    // package type on platform 1 is unsupported; with no device information, the package type
    // alone decides, nordic zip to nordic and bin to raw.
    const std::vector<Row> rows = {
        {"202x whatever the package", 10, false, std::nullopt, true, A::zk},
        {"568x without big files, SiChe zip", 9, false, QZDialPackageType::sicheZip, true, A::siche},
        {"568x with big files", 9, true, QZDialPackageType::sicheZip, true, A::zk},
        {"rtt dial", 1, true, QZDialPackageType::rttDial, true, std::nullopt},
        {"no package type off the Zhongke routes", 1, false, std::nullopt, true, std::nullopt},
        {"no information: nordic zip", 10, false, QZDialPackageType::nordicZip, false, A::nordic},
        {"no information: bin", 10, false, QZDialPackageType::bin, false, A::raw},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All four routes are registered on every row, so the check below can prove that the
        // service picked exactly one of them.
        std::vector<std::shared_ptr<ScriptedAdapter>> adapters;
        std::vector<std::shared_ptr<TransferAdapter>> routes;
        for (auto kind : {A::zk, A::siche, A::nordic, A::raw}) {
            adapters.push_back(std::make_shared<ScriptedAdapter>(kind));
            routes.push_back(adapters.back());
        }
        QZBLEDeviceInfo info;
        info.devicePlatform = row.platform;
        info.capabilities.supportsBigFileTransport = row.bigFile;
        // An empty DeviceInfoProvider covers the case where routing must fall back to the package
        // type.
        Fixture f(routes, nullptr, nullptr,
                  row.withInfo ? DialService::DeviceInfoProvider([info] { return info; })
                               : DialService::DeviceInfoProvider());
        auto outcome = drain(f.service.installMarketDial("/m/face.zip", row.type, 42, "market"));
        // An unsupported route fails with QZBLEError::unsupported before any progress value is
        // produced.
        if (!row.adapter) {
            EXPECT_EQ(outcome.bleError(), QZBLEError::unsupported());
            EXPECT_TRUE(outcome.values.empty());
            continue;
        }
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_EQ(outcome.values.back().state, QZTransferState::completed);
        for (const auto& adapter : adapters) {
            // One request on the chosen adapter and none on the other three, so a flow that also
            // touched a second route fails here.
            EXPECT_EQ(adapter->requests().size(), adapter->kind() == *row.adapter ? 1u : 0u);
        }
    }
}

TEST(DialService, StyleCommandsInTheirThreeGenerations) {
    // The first three fields, 10, 20 and 30, appear as 0A 14 1E in every frame below.
    const CustomDialStyleConfig config{10, 20, 30, 1, 2, 3, 0};
    // The new mode gives an EA frame carrying six fields (0A 14 1E 01 02 03), legacy gives an AB
    // frame with five, and ai gives the legacy body plus a trailing 01, with the length byte one
    // higher (07 becomes 08).
    EXPECT_EQ(DialService::customDialStyleCommand(config, CustomDialStyleMode::new_).data,
              hexFrame("EA 00 09 00 0D 01 0A 14 1E 01 02 03"));
    EXPECT_EQ(DialService::customDialStyleCommand(config, CustomDialStyleMode::legacy).data,
              hexFrame("AB 00 07 FF 9C 0A 14 1E 01 02"));
    EXPECT_EQ(DialService::customDialStyleCommand(config, CustomDialStyleMode::ai).data,
              hexFrame("AB 00 08 FF 9C 0A 14 1E 01 02 01"));
    // In ai mode, out-of-range values are clamped into a byte: 300 becomes FF and -5 becomes 00.
    EXPECT_EQ(DialService::customDialStyleCommand({300, -5, 30, 1, 2, 3, 0}, CustomDialStyleMode::ai).data,
              hexFrame("AB 00 08 FF 9C FF 00 1E 01 02 01"));
    // Legacy mode rejects 300 with std::invalid_argument instead of clamping it.
    EXPECT_THROW(
        (void)DialService::customDialStyleCommand({300, 0, 0, 0, 0, 0, 0}, CustomDialStyleMode::legacy),
        std::invalid_argument);
}

TEST(DialService, ZhongkeCustomDialSequencesAndFailurePaths) {
    TempDir files;
    // a.bin holds 10 bytes and b.bin holds 20, so a request's totalBytes shows which file it
    // carries.
    const auto one = std::filesystem::path(files.write("a.bin", Bytes(10, 1)));
    const auto two = std::filesystem::path(files.write("b.bin", Bytes(20, 2)));
    const CustomDialStyleConfig style{10, 20, 30, 1, 2, 3, 0};
    struct Row {
        std::string name;
        std::vector<std::filesystem::path> files;
        std::optional<CustomDialStyleConfig> style;
        bool withZk;
        // fileEnd makes the scripted zk adapter end one transfer with the given outcome;
        // failCommand makes the executor fail the command at that zero-based index.
        std::optional<std::pair<std::size_t, End>> fileEnd;
        std::optional<std::size_t> failCommand;
        std::vector<std::string> commands;
        bool fails;
    };
    // Each sequence sends kOn, then a frame whose last byte matches the file count (01 or 02
    // below), then kStart, and ends with kOff; on success, kSuccess follows, then the style frame
    // if a style was given; a refused or cancelled file, a missing route or a missing file gives
    // kFailure instead and drops the style.
    const std::vector<Row> rows = {
        {"one file, no style",
         {one},
         std::nullopt,
         true,
         {},
         {},
         {kOn, hx("AB 00 04 FF AD 80 01"), kStart, kSuccess, kOff},
         false},
        {"two files with the new style",
         {one, two},
         style,
         true,
         {},
         {},
         {kOn, hx("AB 00 04 FF AD 80 02"), kStart, kSuccess, hx("EA 00 09 00 0D 01 0A 14 1E 01 02 03"), kOff},
         false},
        {"no zk route",
         {one},
         style,
         false,
         {},
         {},
         {kOn, hx("AB 00 04 FF AD 80 01"), kStart, kFailure, kOff},
         true},
        {"a file the device refused",
         {one, two},
         style,
         true,
         std::pair{std::size_t{1}, End::failedValue},
         {},
         {kOn, hx("AB 00 04 FF AD 80 02"), kStart, kFailure, kOff},
         true},
        {"a cancelled file",
         {one, two},
         style,
         true,
         std::pair{std::size_t{2}, End::cancelledValue},
         {},
         {kOn, hx("AB 00 04 FF AD 80 02"), kStart, kFailure, kOff},
         true},
        {"the start frame fails",
         {one},
         style,
         true,
         {},
         2,
         {kOn, hx("AB 00 04 FF AD 80 01"), kStart, kOff},
         true},
        {"the final high-speed off fails",
         {one},
         std::nullopt,
         true,
         {},
         4,
         {kOn, hx("AB 00 04 FF AD 80 01"), kStart, kSuccess, kOff, kOff},
         true},
        {"a missing file",
         {files.path() / "none.bin"},
         std::nullopt,
         true,
         {},
         {},
         {kOn, hx("AB 00 04 FF AD 80 01"), kStart, kFailure, kOff},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto zk = std::make_shared<ScriptedAdapter>(A::zk);
        if (row.fileEnd) zk->endTransfer(row.fileEnd->first, row.fileEnd->second);
        Fixture f(row.withZk ? std::vector<std::shared_ptr<TransferAdapter>>{zk}
                             : std::vector<std::shared_ptr<TransferAdapter>>{});
        // failAt(2) fails kStart itself, so no outcome report is sent and only kOff follows;
        // failAt(4) fails the closing kOff, which is then sent once more, and the flow still ends
        // in an error.
        if (row.failCommand) f.executor->failAt(*row.failCommand);
        auto outcome = drain(f.service.installZhongke568x569xCustomDial(row.files, row.style, true));
        EXPECT_EQ(outcome.error != nullptr, row.fails) << outcome.message();
        EXPECT_EQ(f.executor->frames(), row.commands);
        // Without a zk route there are no requests to inspect, and rows with a failing command are
        // judged by their frames alone.
        if (!row.withZk || row.failCommand) continue;
        const auto requests = zk->requests();
        for (const auto& request : requests) {
            EXPECT_TRUE(hasTimeAfter(request.taskID, "zhongke-custom-dial-"));
            EXPECT_EQ(request.remoteFileDescription, "custom_watchface");
            EXPECT_EQ(request.kind, QZTransferKind::customDial);
        }
        // Only successful rows must have sent one request per file; the first request carries
        // a.bin's 10 bytes.
        if (!row.fails) {
            ASSERT_EQ(requests.size(), row.files.size());
            EXPECT_EQ(requests[0].totalBytes, 10);
        }
    }
}

/// A route whose transfers never end by themselves.
class SilentAdapter final : public TransferAdapter {
  public:
    QZTransferAdapterKind kind() const override { return A::zk; }
    // Each transfer yields one transferring value at 0 bytes and keeps its continuation open, so
    // the transfer never completes and only cancellation can end the flow.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        (void)out.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind, request.adapter,
                                           QZTransferState::transferring, 0, request.totalBytes,
                                           std::nullopt});
        std::lock_guard lock(mutex_);
        open_.push_back(out);  // kept open until the test ends
        return std::move(stream);
    }

  private:
    std::mutex mutex_;
    std::vector<async::AsyncThrowingStream<QZTransferProgress>::Continuation> open_;
};

TEST(DialService, CancellingAZhongkeCustomDialStillEndsItOnTheDevice) {
    TempDir files;
    Fixture f({std::make_shared<SilentAdapter>()});
    // The flow sends kOn, the count frame and kStart before it reaches the transfer that never
    // ends.
    auto stream = f.service.installZhongke568x569xCustomDial(
        std::filesystem::path(files.write("a.bin", Bytes(10, 1))), CustomDialStyleConfig{}, true);
    for (int seen = 0; seen < 3; ++seen) ASSERT_TRUE(stream.next());  // queued, preparing, transferring
    // Cancelling after the transferring value must still make the service report kFailure and then
    // kOff to the device, with no style frame.
    stream.cancel();
    const std::vector<std::string> expected{kOn, hx("AB 00 04 FF AD 80 01"), kStart, kFailure, kOff};
    // The reports go out on the flow's own task; wait for them (bounded, not a time-out under test).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins on yield until all five frames have been recorded or ten real seconds have passed; the
    // comparison after the loop then shows whatever arrived.
    while (f.executor->frames().size() < expected.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(f.executor->frames(), expected);
}

TEST(DialService, CustomDialsRefuseBeforeSendingAnything) {
    // Each row holds a name, a call into the service, and the vendorFailed message expected from
    // that call.
    const std::vector<
        std::tuple<std::string, std::function<DialService::ProgressStream(DialService&)>, std::string>>
        rows = {
            {"empty Zhongke list",
             [](auto& s) {
                 return s.installZhongke568x569xCustomDial(std::vector<std::filesystem::path>{}, std::nullopt,
                                                           true);
             },
             "parBinURLs must not be empty"},
            {"empty list under the other name",
             [](auto& s) { return s.installZhongkeCustomDial({}, std::nullopt, true); },
             "parBinURLs must not be empty"},
            {"empty normal list",
             [](auto& s) {
                 return s.installZhongkeNormalCustomDial({}, {}, true, false, std::nullopt, 1, 1, 0);
             },
             "rgb565BinURLs must not be empty"},
            {"width 0",
             [](auto& s) {
                 // A non-empty image list is given here, so only the resolution check can fail;
                 // width and height must each be above zero.
                 return s.installZhongkeNormalCustomDial({"x"}, {}, true, false, std::nullopt, 0, 280, 0);
             },
             "resolutionWidth must be > 0"},
            {"height 0",
             [](auto& s) {
                 return s.installZhongkeNormalCustomDial({"x"}, {}, true, false, std::nullopt, 240, 0, 0);
             },
             "resolutionHeight must be > 0"},
        };
    for (const auto& [name, install, message] : rows) {
        SCOPED_TRACE(name);
        auto adapter = std::make_shared<ScriptedAdapter>(A::normalImage);
        Fixture f({adapter});
        auto outcome = drain(install(f.service));
        EXPECT_EQ(outcome.bleError(), QZBLEError::vendorFailed(message));
        // Validation runs before anything is sent: the executor and the normalImage adapter stay
        // untouched.
        EXPECT_TRUE(f.executor->commands().empty());
        EXPECT_TRUE(adapter->requests().empty());
    }
    // A service without an executor fails even on a non-empty list, with "command executor is
    // required".
    Fixture noExecutor({}, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(drain(noExecutor.service.installZhongkeCustomDial({"x"}, std::nullopt, true)).bleError(),
              QZBLEError::vendorFailed("command executor is required"));
}

TEST(DialService, NormalCustomDialSendsEachImageThenStyleAndPuzzleFlag) {
    TempDir files;
    std::vector<std::filesystem::path> images;
    // The images hold 100, 101 and 102 bytes, which the totalBytes check on each request relies
    // on.
    for (int i = 0; i < 3; ++i)
        images.emplace_back(files.write("img" + std::to_string(i) + ".bin", Bytes(100 + i, 7)));
    const CustomDialStyleConfig style{10, 20, 30, 1, 2, 3, 0};
    {
        SCOPED_TRACE("three images");
        auto image = std::make_shared<ScriptedAdapter>(A::normalImage);
        Fixture f({image});
        auto outcome = drain(f.service.installZhongkeNormalCustomDial(images, style, false, true,
                                                                      CustomDialStyleMode::ai, 240, 280, 0));
        ASSERT_FALSE(outcome.error) << outcome.message();
        const auto requests = image->requests();
        ASSERT_EQ(requests.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Every request declares the total of three files, but only the first announces it;
            // declaredFileSize is width times height times 2, here 240 x 280 x 2 = 134400, while
            // totalBytes is the real size of the file.
            EXPECT_EQ(requests[i].fileCount, 3);
            EXPECT_EQ(requests[i].announceFileCount, i == 0);
            EXPECT_EQ(requests[i].declaredFileSize, 134400);
            EXPECT_EQ(requests[i].totalBytes, static_cast<std::int64_t>(100 + i));
            EXPECT_TRUE(hasTimeAfter(requests[i].taskID, "custom-dial-normal-"));
        }
        // Only after all the images does the service send the ai-mode style frame, followed by the
        // EA 00 04 frame.
        EXPECT_EQ(f.executor->frames(), hxs({"AB 00 08 FF 9C 0A 14 1E 01 02 01", "EA 00 04 00 08 00 01"}));
    }
    {
        SCOPED_TRACE("a refused image stops the flow");
        auto image = std::make_shared<ScriptedAdapter>(A::normalImage);
        // The scripted adapter fails the second transfer, so only two requests are made and
        // neither the style nor the final EA frame is sent.
        image->endTransfer(2, End::failedValue);
        Fixture f({image});
        auto outcome = drain(f.service.installZhongkeNormalCustomDial(images, style, true, false,
                                                                      std::nullopt, std::nullopt, 280, 0));
        EXPECT_EQ(outcome.bleError(), QZBLEError::transferFailedMessage("device refused the file"));
        EXPECT_EQ(image->requests().size(), 2u);
        EXPECT_EQ(image->requests()[0].declaredFileSize, std::nullopt);
        EXPECT_TRUE(f.executor->commands().empty());
    }
}

TEST(DialService, NormalCustomDialPausesBetweenImagesOnTheClock) {
    // A manual clock is installed for this scope, so the pause between images runs out only when
    // the test advances it.
    async::ManualClockScope clock;
    TempDir files;
    const std::vector<std::filesystem::path> images{files.write("a.bin", Bytes(5, 1)),
                                                    files.write("b.bin", Bytes(5, 2))};
    auto image = std::make_shared<ScriptedAdapter>(A::normalImage);
    Fixture f({image});
    // The last argument, 500, is the pause in milliseconds between images.
    auto stream = f.service.installZhongkeNormalCustomDial(images, {}, true, false, std::nullopt,
                                                           std::nullopt, std::nullopt, 500);
    // Waits until one timer is pending, which means the first image has been requested and the
    // pause has begun.
    ASSERT_TRUE(clock->waitForPending(1));
    EXPECT_EQ(image->requests().size(), 1u);
    // At 499 ms the pause has not run out, so the second image is not requested yet; the remaining
    // 1 ms releases it.
    clock->advance(std::chrono::milliseconds(499));
    EXPECT_EQ(image->requests().size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    auto outcome = drain(stream);
    ASSERT_FALSE(outcome.error) << outcome.message();
    EXPECT_EQ(image->requests().size(), 2u);
}

TEST(DialService, SicheCustomDialBuildsThePackageThenRunsItBetweenItsReports) {
    TempDir files;
    const auto package = std::filesystem::path(files.write("package.bin", Bytes(64, 9)));
    const CustomDialStyleConfig style{10, 20, 30, 1, 2, 3, 0};
    struct Row {
        std::string name;
        std::vector<QZDialPackageProgress> script;
        bool providerFails;
        std::optional<QZBLEError> error;  // nothing: the job runs
    };
    const QZDialPackageProgress preparing{V::preparing, 0.1, std::nullopt, std::nullopt};
    const QZDialPackageProgress withURL{V::transferring, 0.5, package, std::nullopt};
    const QZDialPackageProgress completed{V::completed, 1.0, std::nullopt, std::nullopt};
    // A URL value is enough even if completion never comes; completion stops the reading, so a
    // later failed value is ignored; completion without a URL, a failed value (with its own
    // message or a default), a cancelled value, a timed-out value followed by the end, and a
    // throwing stream all fail.
    const std::vector<Row> rows = {
        {"URL then end without completion", {preparing, withURL}, false, std::nullopt},
        {"completed, later values unread",
         {withURL, completed, {V::failed, 0, std::nullopt, "late"}},
         false,
         std::nullopt},
        {"completed without URL",
         {preparing, completed},
         false,
         QZBLEError::vendorFailed("dial package provider completed without output URL")},
        {"failed with a message",
         {{V::failed, 0, std::nullopt, "no memory"}},
         false,
         QZBLEError::vendorFailed("no memory")},
        {"failed without a message",
         {{V::failed, 0, std::nullopt, std::nullopt}},
         false,
         QZBLEError::vendorFailed("dial package provider failed")},
        {"cancelled",
         {{V::cancelled, 0, std::nullopt, std::nullopt}},
         false,
         QZBLEError::cancelled("dial package provider cancelled")},
        {"timed out, then ends without URL",
         {{V::timedOut, 0, std::nullopt, std::nullopt}},
         false,
         QZBLEError::vendorFailed("dial package provider ended without output URL")},
        {"provider stream fails", {preparing}, true, QZBLEError::vendorFailed("provider crashed")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto siche = std::make_shared<ScriptedAdapter>(A::siche);
        auto provider = std::make_shared<ScriptedPackageProvider>(row.script, row.providerFails);
        // The device-type provider returns 5; with no explicit board type or new-path flag, the
        // service derives board 2 and the new path from it.
        Fixture f({siche}, provider, [] { return std::optional<std::int64_t>(5); });
        auto outcome = drain(f.service.installSicheCustomDial("/src/face.png", style, A::siche, std::nullopt,
                                                              std::nullopt, true));
        // Every failure happens while the package is being built, before any progress value or
        // command.
        if (row.error) {
            EXPECT_EQ(outcome.bleError(), row.error);
            EXPECT_TRUE(outcome.values.empty());
            EXPECT_TRUE(f.executor->commands().empty());
            continue;
        }
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_EQ(outcome.values.front().state, QZTransferState::queued);
        // The SiChe flow sends no kOn or kOff; it brackets the package transfer with kStart and
        // kSuccess and then sends the new-style frame.
        EXPECT_EQ(f.executor->frames(),
                  (std::vector<std::string>{kStart, kSuccess, hx("EA 00 09 00 0D 01 0A 14 1E 01 02 03")}));
        // The transfer uses the path the provider yielded, the size of that file on disk (64
        // bytes) and the device type.
        const auto request = siche->requests().at(0);
        EXPECT_TRUE(hasTimeAfter(request.taskID, "custom-dial-"));
        EXPECT_EQ(request.path, package.string());
        EXPECT_EQ(request.totalBytes, 64);
        EXPECT_EQ(request.deviceType, 5);
        EXPECT_EQ(provider->inputs().at(0).boardType, 2);
        EXPECT_TRUE(provider->inputs().at(0).useNewPath);
    }
}

TEST(DialService, SicheBoardDefaultsFollowTheDeviceType) {
    struct Row {
        std::optional<std::int64_t> deviceType;
        bool withProvider;
        std::optional<std::int64_t> boardType;
        std::optional<bool> useNewPath;
        std::int64_t expectedBoard;
        bool expectedNewPath;
    };
    // Defaults traced by the rows: type 4 gives board 1 without the new path, 5 gives board 2 with
    // it, 6 and 7 give board 0 without it, 8 gives board 1 with it, and no provider gives board 0
    // without it; an explicit board 9 and new path false override type 5.
    const std::vector<Row> rows = {
        {4, true, std::nullopt, std::nullopt, 1, false},
        {5, true, std::nullopt, std::nullopt, 2, true},
        {6, true, std::nullopt, std::nullopt, 0, false},
        {7, true, std::nullopt, std::nullopt, 0, false},
        {8, true, std::nullopt, std::nullopt, 1, true},
        {std::nullopt, false, std::nullopt, std::nullopt, 0, false},
        {5, true, 9, false, 9, false},
    };
    for (const auto& row : rows) {
        // The provider fails at once, so each flow stops right after recording the input the
        // service built, and only that input is checked.
        auto provider = std::make_shared<ScriptedPackageProvider>(
            std::vector<QZDialPackageProgress>{{V::failed, 0, std::nullopt, std::nullopt}});
        Fixture f({}, provider,
                  row.withProvider ? DialService::DeviceTypeProvider([t = row.deviceType] { return t; })
                                   : DialService::DeviceTypeProvider());
        (void)drain(f.service.installSicheCustomDial("/src/face.png", {}, A::siche, row.boardType,
                                                     row.useNewPath, false));
        const auto input = provider->inputs().at(0);
        // The input carries the provider's device type, or nothing when there is no provider, and
        // the customImage style on every row.
        EXPECT_EQ(input.deviceType, row.withProvider ? row.deviceType : std::nullopt);
        EXPECT_EQ(input.boardType, row.expectedBoard);
        EXPECT_EQ(input.useNewPath, row.expectedNewPath);
        EXPECT_EQ(input.style, QZDialStyle::customImage);
    }
    // With neither an executor nor a provider, the executor error is the one reported, so the
    // executor is checked first.
    Fixture none({}, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(drain(none.service.installSicheCustomDial("/x", {}, A::siche, std::nullopt, std::nullopt, true))
                  .bleError(),
              QZBLEError::vendorFailed("command executor is required"));
    // With an executor but no package provider, the flow fails with "dial package provider
    // unavailable".
    Fixture noProvider({});
    EXPECT_EQ(
        drain(noProvider.service.installSicheCustomDial("/x", {}, A::siche, std::nullopt, std::nullopt, true))
            .bleError(),
        QZBLEError::vendorFailed("dial package provider unavailable"));
}

}  // namespace
}  // namespace qzble::installtest
