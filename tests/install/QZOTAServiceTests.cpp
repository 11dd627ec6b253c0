/*
 * Tests QZOTAService on two paths. In the SDK path (SdkUpdate) the service unpacks a package
 * through a scripted zip handler, waits one second on a manual clock, starts the scripted SDK with
 * images picked from the unpacked folder, and turns SDK events into status events. Those tests
 * check refusals, start parameters for each chip and phone model, image choice, cancellation, and
 * removal of the unpack folder. In the route path (FirmwareRoutes) the service sits over a
 * transfer engine with recording adapters, a recording command executor and Zhongke providers.
 * Those tests check route choice, preparation commands, refusals, and how running updates stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzble/async/Clock.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/install/QZZipHandler.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/QZZhongkeFotaChannel.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/QZZhongkeFotaTransferProvider.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using Status = QZOTAStatus;

/// "Unpacks" by writing the scripted files (relative path -> content) into the target folder.
class ScriptedZip final : public QZZipHandler {
  public:
    // Each entry is written as a text file at its relative path, and any subfolders are created
    // first.
    std::map<std::string, std::string> files;
    bool succeeds = true;
    std::optional<std::string> symlinkTarget;  // planted as "outres.bin" when set

    // The archive path is ignored. When succeeds is false, the call returns false before writing
    // any file.
    bool unzip(const std::string&, const std::string& directory) override {
        if (!succeeds) return false;
        for (const auto& [name, content] : files) {
            const auto path = fs::path(directory) / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << content;
        }
        // In the test that sets it, the link's target lies outside the unpack folder and must
        // still exist after cleanup.
        if (symlinkTarget) fs::create_symlink(*symlinkTarget, fs::path(directory) / "outres.bin");
        return true;
    }
    // Never produces an archive.
    std::optional<fs::path> createZip(const Bytes&, const std::string&) override { return std::nullopt; }
};

/// Records starts (with the files present at that moment) and lets the test push events.
class ScriptedSDK final : public QZOTASDK {
  public:
    bool busy = false;
    bool poweredOn = true;

    struct Start {
        std::string call;
        std::optional<fs::path> ctrl, resource;
        std::vector<std::pair<std::string, int>> images;  // file name, image id; sorted
        // -1 marks the calls that take no trigger mode, which are norV2 and nand.
        std::int64_t triggerMode = -1;
        bool tryResume = false;
        int frequency = 0;
    };

    bool isBusy() const override { return busy; }
    bool isPoweredOn() const override { return poweredOn; }
    // Every stream made is kept, so send and endEvents reach all open updates at once, including
    // an earlier update that is still running.
    async::AsyncStream<QZOTASDKEvent> makeEventStream() override {
        auto [stream, feed] = async::AsyncStream<QZOTASDKEvent>::makeStream();
        std::lock_guard lock(mutex_);
        feeds_.push_back(feed);
        return std::move(stream);
    }
    // Checks that each image file exists at the moment of the call, then keeps only its file name
    // and id. The list is sorted so that tests can compare it whatever order the service used.
    template <class Info>
    void record(std::string call, std::optional<fs::path> ctrl, std::optional<fs::path> resource,
                const std::vector<Info>& images, std::int64_t trigger, bool resume, int frequency) {
        Start start{std::move(call), std::move(ctrl), std::move(resource), {}, trigger, resume, frequency};
        for (const auto& image : images) {
            EXPECT_TRUE(fs::exists(image.path));  // still there while the SDK works
            start.images.emplace_back(image.path.filename().string(), static_cast<int>(image.imageID));
        }
        std::sort(start.images.begin(), start.images.end());
        std::lock_guard lock(mutex_);
        starts_.push_back(std::move(start));
        // Wakes any waitForStart caller.
        changed_.notify_all();
    }
    void startNorV1(const std::string&, const fs::path& ctrl, const std::vector<OTANorImageInfo>& images,
                    std::int64_t triggerMode, std::uint8_t frequency) override {
        record("norV1", ctrl, std::nullopt, images, triggerMode, false, frequency);
    }
    void startNorV2(const std::string&, const fs::path& ctrl, const std::vector<OTANorImageInfo>& images,
                    bool tryResume, std::uint8_t frequency) override {
        record("norV2", ctrl, std::nullopt, images, -1, tryResume, frequency);
    }
    void startNand(const std::string&, const std::optional<fs::path>& resource,
                   const std::optional<fs::path>& ctrl, const std::vector<OTANandImageInfo>& images,
                   bool tryResume, std::uint8_t frequency) override {
        record("nand", ctrl, resource, images, -1, tryResume, frequency);
    }
    void stop() override { ++stops; }
    // Atomic because the test reads it while stop may be called from another thread.
    std::atomic<int> stops{0};

    // Blocks until the start with this 0-based index is recorded. There is no timeout, so a start
    // that never comes hangs the test.
    Start waitForStart(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return starts_.size() > index; });
        return starts_[index];
    }
    std::size_t startCount() {
        std::lock_guard lock(mutex_);
        return starts_.size();
    }
    // The event goes to every stream made so far, under the lock.
    void send(QZOTASDKEvent event) {
        std::lock_guard lock(mutex_);
        for (const auto& feed : feeds_) feed.yield(event);
    }
    // Finishes every stream without sending an outcome event.
    void endEvents() {
        std::lock_guard lock(mutex_);
        for (const auto& feed : feeds_) feed.finish();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<async::AsyncStream<QZOTASDKEvent>::Continuation> feeds_;
    std::vector<Start> starts_;
};

QZOTAEvent event(Status status, double progress) {
    return QZOTAEvent::statusChanged(std::move(status), progress);
}

class SdkUpdate : public ::testing::Test {
  protected:
    // Each test gets a fresh parent folder holding a package file. ScriptedZip never reads that
    // file's content.
    void SetUp() override {
        fs::create_directories(parent_);
        std::ofstream(zip_) << "zip";
    }
    void TearDown() override { fs::remove_all(parent_); }

    // The collaborators not passed here are null. The model provider reads model_ each time it is
    // called, so changing model_ between updates takes effect.
    std::shared_ptr<QZOTAService> service(SessionFeatureConfiguration features = {}, bool withSDK = true) {
        return std::make_shared<QZOTAService>(
            withSDK ? sdk_ : nullptr, nullptr, zip_handler_, QZBLESessionID{"S"}, nullptr, nullptr, nullptr,
            nullptr, nullptr, features, [this] { return model_; }, parent_);
    }
    /// Unpack folders left behind under the package parent.
    std::size_t leftovers() const {
        // Counts the entries in the SiCheOTA folder under the parent, or returns zero when that
        // folder does not exist.
        const auto folder = parent_ / "SiCheOTA";
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    /// Runs an update through its one-second wait up to the SDK's start.
    ScriptedSDK::Start started(async::AsyncStream<QZOTAEvent>& stream, std::size_t index = 0) {
        // The first event must be initializing at 0. The update then has one pending timer on the
        // manual clock, and advancing one second releases it before the call waits for the SDK
        // start with the given index.
        EXPECT_EQ(stream.next(), event(Status::initializing(), 0.0));
        EXPECT_TRUE(clock_->waitForPending(1));
        clock_->advance(std::chrono::seconds(1));
        return sdk_->waitForStart(index);
    }

    // The fixture's clock moves only when the test advances it.
    async::ManualClockScope clock_;
    // A random UUID keeps each test's parent folder apart.
    fs::path parent_ = fs::temp_directory_path() / ("qzble-ota-" + UUID::random().uuidString());
    fs::path zip_ = parent_ / "firmware.zip";
    std::shared_ptr<ScriptedSDK> sdk_ = std::make_shared<ScriptedSDK>();
    std::shared_ptr<ScriptedZip> zip_handler_ = std::make_shared<ScriptedZip>();
    std::string model_ = "iPhone14,2";
};

std::vector<QZOTAEvent> drainEvents(async::AsyncStream<QZOTAEvent>& stream) {
    // Reads until the stream ends, so a stream that never ends blocks here.
    std::vector<QZOTAEvent> events;
    while (auto e = stream.next()) events.push_back(*e);
    return events;
}

TEST_F(SdkUpdate, EachFailedCheckIsOneErrorEventAndLeavesNothingBehind) {
    struct Case {
        const char* message;
        SessionFeatureConfiguration features;
        bool withSDK, busy, unzips, withCtrl, poweredOn;
        std::uint8_t chip;
    };
    SessionFeatureConfiguration otaOff;
    otaOff.otaEnabled = false;
    // Each case changes one condition from a working setup. For example, the missing-control case
    // uses chip 4 with only outapp.bin, and the power case turns poweredOn off with chip 5.
    const Case cases[] = {
        {"OTA is unavailable", otaOff, true, false, true, true, true, 2},
        {"OTA is unavailable", {}, false, false, true, true, true, 2},
        {"Unsupported chip type: 9", {}, true, false, true, true, true, 9},
        {"Unsupported chip type: 1", {}, true, false, true, true, true, 1},
        {"OTA is already in progress", {}, true, true, true, true, true, 2},
        {"Failed to unzip firmware package", {}, true, false, false, true, true, 2},
        {"ctrl_packet not found in firmware package", {}, true, false, true, false, true, 4},
        {"Bluetooth not powered on", {}, true, false, true, true, false, 5},
    };
    for (const auto& c : cases) {
        // One fixture serves every case, so busy, power and zip behaviour are reset at the start
        // of each case.
        sdk_->busy = c.busy;
        sdk_->poweredOn = c.poweredOn;
        zip_handler_->succeeds = c.unzips;
        // outapp.bin is always present and ctrl_packet.bin only when withCtrl is set, so the
        // missing-control case differs in that file alone.
        zip_handler_->files = {{"outapp.bin", "a"}};
        if (c.withCtrl) zip_handler_->files["ctrl_packet.bin"] = "c";
        // Each case uses a new service. Each must yield exactly one error event at progress 0,
        // leave no unpack folder, and keep the package file.
        auto stream = service(c.features, c.withSDK)->startOTA("dev", zip_.string(), c.chip);
        EXPECT_EQ(drainEvents(stream), std::vector{event(Status::error(c.message), 0.0)}) << c.message;
        EXPECT_EQ(leftovers(), 0u) << c.message;
        EXPECT_TRUE(fs::exists(zip_)) << c.message;
    }
}

TEST_F(SdkUpdate, NorUpdateTakesOnlyTheExactImagesOfItsOwnPackageAndCleansUp) {
    // A file next to the package, outside the unpack folder. The outres.bin symlink points at it,
    // and the file must survive cleanup.
    const auto outside = parent_ / "secret.bin";
    std::ofstream(outside) << "not firmware";
    // Only outapp.bin, sub/outlcpu.bin and outlcpu_patch.bin may become images, with
    // ctrl_packet.bin as control. outlcpu.bin is found in a subfolder. The .bak copy, the .txt
    // file and the symlink must not be used.
    zip_handler_->files = {{"outapp.bin", "a"},      {"sub/outlcpu.bin", "l"}, {"outlcpu_patch.bin", "p"},
                           {"ctrl_packet.bin", "c"}, {"outlcpu.bin.bak", "b"}, {"outfoo.txt", "x"}};
    zip_handler_->symlinkTarget = outside.string();
    auto ota = service();
    auto stream = ota->startOTA("dev-1", zip_.string(), 3);  // no such chip: treated as 551
    const auto start = started(stream);
    EXPECT_EQ(start.call, "norV1");
    EXPECT_EQ(start.triggerMode, 1);
    EXPECT_EQ(start.frequency, 20);
    ASSERT_TRUE(start.ctrl);
    EXPECT_EQ(start.ctrl->filename(), "ctrl_packet.bin");
    using ID = OTANorImageID;
    EXPECT_EQ(start.images,
              (std::vector<std::pair<std::string, int>>{{"outapp.bin", int(ID::hcpu)},
                                                        {"outlcpu.bin", int(ID::lcpu)},
                                                        {"outlcpu_patch.bin", int(ID::patch)}}));

    // Six SDK events are sent here, but only the four status events asserted below come out, so
    // some of these events produce no status event.
    sdk_->send({QZOTASDKEvent::Progress{2, 0, 0}});
    sdk_->send({QZOTASDKEvent::Progress{2, 100, 50}});
    sdk_->send({QZOTASDKEvent::Progress{2, 0, 5}});
    sdk_->send({QZOTASDKEvent::BleStateChanged{true}});
    sdk_->send({QZOTASDKEvent::BleStateChanged{false}});
    sdk_->send({QZOTASDKEvent::Completed{}});
    EXPECT_EQ(drainEvents(stream),
              (std::vector{event(Status::upgrading(), 1.0), event(Status::upgrading(), 0.5),
                           event(Status::disconnected(), 0.0), event(Status::complete(), 1.0)}));
    // After success the unpack folder and the package file are both gone, unlike the refusal cases
    // where the package stays. The file outside the folder is untouched.
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_FALSE(fs::exists(zip_));
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(SdkUpdate, StartParametersFollowChipAndPhone) {
    struct Case {
        std::uint8_t chip;
        const char* model;
        const char* call;
        int frequency;
    };
    // The call follows the chip: 2 gives norV1, 4 gives norV2, 5 and 8 give nand. The frequency
    // also follows the model for chip 4 (5 versus 20), while nand uses 4 for both models.
    const Case cases[] = {
        {2, "iPhone8,1", "norV1", 5}, {4, "iPhone8,1", "norV2", 5}, {4, "iPhone15,3", "norV2", 20},
        {5, "iPhone8,1", "nand", 4},  {8, "iPhone15,3", "nand", 4},
    };
    // Each case starts a new service on the same SDK, so the start index grows across cases.
    std::size_t index = 0;
    for (const auto& c : cases) {
        model_ = c.model;
        zip_handler_->files = {{"outapp.bin", "a"}, {"ctrl_packet.bin", "c"}};
        auto stream = service()->startOTA("dev", zip_.string(), c.chip);
        const auto start = started(stream, index++);
        EXPECT_EQ(start.call, c.call) << int(c.chip);
        EXPECT_EQ(start.frequency, c.frequency) << int(c.chip) << c.model;
        // norV1 takes no resume flag; the other calls must ask to resume.
        if (start.call != "norV1") {
            EXPECT_TRUE(start.tryResume);
        }
        // Completing and draining each update before the next keeps the SDK's start list in step
        // with index.
        sdk_->send({QZOTASDKEvent::Completed{}});
        drainEvents(stream);
    }
}

TEST_F(SdkUpdate, NandWithoutControlOrResourceAndAFailingSDK) {
    // With no ctrl_packet.bin and no resource file, the nand call gets nullopt for both.
    // outroot.bin and outdyn.bin become images, and the .bak copy is skipped.
    zip_handler_->files = {{"outroot.bin", "r"}, {"outdyn.bin", "d"}, {"outlcpu.bin.bak", "b"}};
    auto stream = service()->startOTA("dev", zip_.string(), 5);
    const auto start = started(stream);
    EXPECT_EQ(start.ctrl, std::nullopt);
    EXPECT_EQ(start.resource, std::nullopt);
    EXPECT_EQ(start.images,
              (std::vector<std::pair<std::string, int>>{{"outdyn.bin", int(OTANandImageID::dyn)},
                                                        {"outroot.bin", int(OTANandImageID::res)}}));
    // A Completed event that carries a message becomes an error with that message at progress 1.0,
    // and the folder is still removed.
    sdk_->send({QZOTASDKEvent::Completed{"flash write failed"}});
    EXPECT_EQ(drainEvents(stream), std::vector{event(Status::error("flash write failed"), 1.0)});
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(SdkUpdate, SdkEventsEndingWithoutOutcomeEndTheUpdateWithAnError) {
    // A single file named diff is enough for the chip-8 nand start to receive a resource path.
    zip_handler_->files = {{"diff", "r"}};
    auto stream = service()->startOTA("dev", zip_.string(), 8);
    const auto start = started(stream);
    ASSERT_TRUE(start.resource);
    // The SDK streams end without a Completed event. The update then ends with one error event at
    // progress 0, and the package is kept.
    sdk_->endEvents();
    EXPECT_EQ(drainEvents(stream),
              std::vector{event(Status::error("OTA SDK events ended without completion"), 0.0)});
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_TRUE(fs::exists(zip_));
}

TEST_F(SdkUpdate, ALaterPackageNeverCarriesImagesOfAnEarlierOne) {
    // The first package also holds outfont.bin, giving two images. The second package must not
    // pick it up from the first unpack.
    zip_handler_->files = {{"outapp.bin", "a"}, {"outfont.bin", "f"}, {"ctrl_packet.bin", "c"}};
    auto ota = service();
    auto first = ota->startOTA("dev", zip_.string(), 2);
    EXPECT_EQ(started(first, 0).images.size(), 2u);
    // The first update is still running while the second one unpacks.
    zip_handler_->files = {{"outapp.bin", "a2"}, {"ctrl_packet.bin", "c2"}};
    // Rewrites the package file before the second update.
    std::ofstream(zip_) << "zip";
    auto second = ota->startOTA("dev", zip_.string(), 2);
    EXPECT_EQ(started(second, 1).images,
              (std::vector<std::pair<std::string, int>>{{"outapp.bin", int(OTANorImageID::hcpu)}}));
    // One Completed event reaches both open streams, because ScriptedSDK sends to every feed it
    // has, so both updates end.
    sdk_->send({QZOTASDKEvent::Completed{}});
    drainEvents(first);
    drainEvents(second);
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(SdkUpdate, CancellingEndsTheUpdateWithAnErrorStopsARunningSDKAndCleansUp) {
    struct Case {
        const char* name;
        bool startedBeforeCancel;
    };
    const Case cases[] = {{"cancelled while the SDK runs", true}, {"cancelled before the start", false}};
    std::size_t starts = 0;
    for (const auto& c : cases) {
        // Reset for each round, so the count shows only the stops of this round.
        sdk_->stops = 0;
        // Recreates the package before each round.
        std::ofstream(zip_) << "zip";
        zip_handler_->files = {{"outapp.bin", "a"}, {"ctrl_packet.bin", "c"}};
        auto ota = service();
        auto stream = ota->startOTA("dev", zip_.string(), 2);
        // In the running case the update reaches the SDK start and reports progress. Otherwise it
        // is cancelled while its one-second timer is still pending on the manual clock.
        if (c.startedBeforeCancel) {
            started(stream, starts++);
            sdk_->send({QZOTASDKEvent::Progress{2, 100, 50}});
            EXPECT_EQ(stream.next(), event(Status::upgrading(), 0.5)) << c.name;
        } else {
            EXPECT_EQ(stream.next(), event(Status::initializing(), 0.0)) << c.name;
            EXPECT_TRUE(clock_->waitForPending(1)) << c.name;
        }
        ota->cancelRunningUpdates();
        EXPECT_EQ(sdk_->stops, c.startedBeforeCancel ? 1 : 0) << c.name << ": told before the cancel returns";
        // A late outcome of the SDK changes nothing.
        sdk_->send({QZOTASDKEvent::Completed{}});
        EXPECT_EQ(drainEvents(stream), std::vector{event(Status::error("OTA cancelled"), 0.0)}) << c.name;
        EXPECT_EQ(leftovers(), 0u) << c.name;
        EXPECT_TRUE(fs::exists(zip_)) << c.name << ": the package stays for another try";
    }
    // Advancing the clock after both rounds would release any wait that is still armed. The start
    // count must stay at the one start of the running round.
    clock_->advance(std::chrono::seconds(1));
    EXPECT_EQ(sdk_->startCount(), starts) << "an update cancelled in its wait never starts";
}

// ---- transfer routes ------------------------------------------------------------------------

class RecordingExecutor final : public BLECommandExecutor {
  public:
    // Records every command and always returns nullopt. When failAt is set, the command with that
    // 1-based number throws a disconnect error after it is recorded; for example, failAt 2 lets
    // the first command through and fails the second.
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex);
        commands.push_back(command);
        if (failAt && commands.size() == *failAt) throw QZBLEError::disconnectedDuringCommand();
        return std::nullopt;
    }
    // Raw writes are ignored.
    void writeRaw(const Bytes&) override {}
    std::mutex mutex;
    std::vector<BLECommand> commands;
    std::optional<std::size_t> failAt;
};

/// Completes at once, or never ends when `hold` is set (then records its termination).
class RecordingAdapter final : public TransferAdapter {
  public:
    explicit RecordingAdapter(QZTransferAdapterKind kind, bool hold = false) : kind_(kind), hold_(hold) {}
    QZTransferAdapterKind kind() const override { return kind_; }
    // Each transfer yields a transferring value with 1 byte sent. It then either completes at once
    // or, when holding, keeps the feed instead of finishing it.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        {
            std::lock_guard lock(mutex_);
            requests.push_back(request);
        }
        // The termination callback is set before any value is yielded, so every later end of the
        // stream is recorded. It captures this, so the adapter must outlive the stream.
        feed.setOnTermination([this](async::StreamTermination) {
            std::lock_guard lock(mutex_);
            terminated_ = true;
            changed_.notify_all();
        });
        feed.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind, request.adapter,
                                      QZTransferState::transferring, 1, request.totalBytes, std::nullopt});
        if (hold_) {
            std::lock_guard lock(mutex_);
            // The continuation is kept rather than finished, so this stream does not end by
            // itself.
            held_ = feed;
        } else {
            feed.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind, request.adapter,
                                          QZTransferState::completed, request.totalBytes, request.totalBytes,
                                          std::nullopt});
            feed.finish();
        }
        return std::move(stream);
    }
    void waitUntilTerminated() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return terminated_; });
    }
    bool isTerminated() {
        std::lock_guard lock(mutex_);
        return terminated_;
    }
    // Written under mutex_ by transfer; tests read it after the transfer has run.
    std::vector<TransferRequest> requests;

  private:
    QZTransferAdapterKind kind_;
    bool hold_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool terminated_ = false;
    std::optional<async::AsyncThrowingStream<QZTransferProgress>::Continuation> held_;
};

// Every channel call does nothing. The route tests only need a channel to be present or absent.
class ZhongkeChannelStub final : public QZZhongkeFotaChannel {
  public:
    void enableNotify(std::function<void(const Bytes&)>) override {}
    void disableNotify() override {}
    void writeStart(const Bytes&) override {}
    void writeData(const Bytes&) override {}
    void setWriteReadyHandler(std::function<void()>) override {}
};

class ZhongkeScript final : public QZZhongkeFotaTransferProvider {
  public:
    // Records each requested path and returns a stream that yields one completed value and then
    // throws. This shows whether values sent before an error pass through, and whether the error
    // text reaches the consumer.
    async::AsyncThrowingStream<QZTransferProgress> startFota(
        const QZZhongkeFotaTransferRequest& request) override {
        paths.push_back(request.path);
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        feed.yield(QZTransferProgress{"zk", request.sessionID, QZTransferKind::ota, QZTransferAdapterKind::zk,
                                      QZTransferState::completed, request.totalBytes, request.totalBytes,
                                      std::nullopt});
        feed.finishThrowing(std::runtime_error("zk link lost"));
        return std::move(stream);
    }
    std::vector<std::string> paths;
};

/// Keeps its update running until the library ends its stream; yields one value first if asked.
class HeldZhongke final : public QZZhongkeFotaTransferProvider {
  public:
    explicit HeldZhongke(bool yieldsFirst) : yieldsFirst_(yieldsFirst) {}
    async::AsyncThrowingStream<QZTransferProgress> startFota(
        const QZZhongkeFotaTransferRequest& request) override {
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        // Records that the stream has ended, from any side, and wakes the waiters.
        feed.setOnTermination([this](async::StreamTermination) {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            changed_.notify_all();
        });
        if (yieldsFirst_) {
            feed.yield(QZTransferProgress{"zk", request.sessionID, QZTransferKind::ota,
                                          QZTransferAdapterKind::zk, QZTransferState::transferring, 5,
                                          request.totalBytes, std::nullopt});
        }
        // feed_ is set last, under the lock, and waiters are woken. So waitUntilStarted returns
        // only after any first value has been yielded.
        std::lock_guard lock(mutex_);
        feed_ = feed;
        changed_.notify_all();
        return std::move(stream);
    }
    void waitUntilStarted() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return feed_.has_value(); });
    }
    // Waits at most ten seconds and returns whether the stream ended, so a missing stop fails the
    // test instead of hanging it.
    bool waitUntilStopped() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return stopped_; });
    }

  private:
    bool yieldsFirst_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::optional<async::AsyncThrowingStream<QZTransferProgress>::Continuation> feed_;
};

struct RouteOutcome {
    std::vector<QZTransferProgress> values;
    std::optional<std::string> error;
};

// Takes the stream by value, so it is owned and destroyed here. An exception's what() becomes the
// error and the values before it are kept; exceptions not derived from std::exception propagate.
RouteOutcome drainRoute(async::AsyncThrowingStream<QZTransferProgress> stream) {
    RouteOutcome out;
    try {
        while (auto v = stream.next()) out.values.push_back(*v);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

// By default: an engine over two recording adapters that complete at once, a recording executor,
// the throwing Zhongke script, a stub channel and a device name. Any member may be changed before
// service() is called, because service() reads them at that moment.
struct RouteRig {
    std::shared_ptr<RecordingAdapter> nordic =
        std::make_shared<RecordingAdapter>(QZTransferAdapterKind::nordic);
    std::shared_ptr<RecordingAdapter> siche =
        std::make_shared<RecordingAdapter>(QZTransferAdapterKind::siche);
    std::shared_ptr<TransferEngine> engine =
        std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{nordic, siche},
                                         TransferEngine::Configuration::enabled());
    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<ZhongkeScript> zhongke = std::make_shared<ZhongkeScript>();
    std::shared_ptr<QZZhongkeFotaTransferProvider> zhongkeProvider;  // instead of the script when set
    std::shared_ptr<ZhongkeChannelStub> channel = std::make_shared<ZhongkeChannelStub>();
    std::optional<QZBLEDeviceInfo> info;
    std::optional<std::string> name = std::string("Band 7");
    bool withInfoProvider = true, withExecutor = true, withChannel = true;
    SessionFeatureConfiguration features;

    // The device information carries the given otaMode and deviceType, plus a name that a test can
    // fall back to.
    RouteRig(std::optional<std::int64_t> otaMode, std::optional<std::int64_t> deviceType) {
        info = QZBLEDeviceInfo{};
        info->name = "Info name";
        info->otaMode = otaMode;
        info->deviceType = deviceType;
    }
    std::shared_ptr<QZOTAService> service() {
        QZOTAService::DeviceInfoProvider infoProvider;
        // When the flag is off, the provider stays empty.
        if (withInfoProvider) infoProvider = [i = info] { return i; };
        // The lambdas capture copies of info and name, so changes made after service() do not
        // reach that service.
        return std::make_shared<QZOTAService>(
            nullptr, withExecutor ? executor : nullptr, nullptr, QZBLESessionID{"S"}, engine,
            [n = name] { return n; }, infoProvider, withChannel ? channel : nullptr,
            zhongkeProvider ? zhongkeProvider : zhongke, features);
    }
};

TEST(FirmwareRoutes, DeviceInformationChoosesTheRoute) {
    const Bytes prep1{0x01, 0x01, 0x02, 0x02, 0x03, 0x03};
    const Bytes prep2{0x55, 0xDF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::optional<std::int64_t> otaMode, deviceType;
        QZTransferAdapterKind adapter;
        bool withInfoProvider;
        bool zhongke;
        std::vector<Bytes> commands;
        std::optional<std::int64_t> requestDeviceType;
    };
    using A = QZTransferAdapterKind;
    // With otaMode 2 the update goes to the Zhongke provider even though siche is asked for.
    // otaMode 0 with nordic on type 3 sends both commands first. siche on type 3 and nordic on
    // type 4 send none. Without an info provider, nordic runs and the request has no device type.
    const Case cases[] = {
        {"Zhongke mode beats the adapter", 2, 3, A::siche, true, true, {}, {}},
        {"Nordic on type 3 prepares first", 0, 3, A::nordic, true, false, {prep1, prep2}, 3},
        {"SiChe on type 3 sends nothing", std::nullopt, 3, A::siche, true, false, {}, 3},
        {"Nordic on another type", 1, 4, A::nordic, true, false, {}, 4},
        {"no device information", std::nullopt, std::nullopt, A::nordic, false, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        RouteRig rig(c.otaMode, c.deviceType);
        rig.withInfoProvider = c.withInfoProvider;
        // The adapter is named explicitly, and the package size is 4096.
        const auto out = drainRoute(rig.service()->update("/fw/pkg", c.adapter, 4096));
        std::vector<Bytes> sent;
        for (const auto& command : rig.executor->commands) {
            sent.push_back(command.data);
            // Every preparation command is sent without waiting for a reply, unpacketised, with a
            // timeout of 5.0.
            EXPECT_FALSE(command.expectsResponse);
            EXPECT_FALSE(command.requiresPacketizing);
            EXPECT_EQ(command.timeout, 5.0);
        }
        EXPECT_EQ(sent, c.commands) << c.name;
        // The Zhongke case yields the script's one value with the script's own task id, then the
        // script's error text, and no engine adapter is asked.
        if (c.zhongke) {
            EXPECT_EQ(rig.zhongke->paths, std::vector<std::string>{"/fw/pkg"}) << c.name;
            EXPECT_TRUE(rig.nordic->requests.empty() && rig.siche->requests.empty()) << c.name;
            ASSERT_EQ(out.values.size(), 1u) << c.name;
            EXPECT_EQ(out.values[0].taskID, "zk");
            EXPECT_EQ(out.error, "zk link lost") << c.name;
            continue;
        }
        EXPECT_EQ(out.error, std::nullopt) << c.name;
        EXPECT_TRUE(rig.zhongke->paths.empty()) << c.name;
        const auto& used = c.adapter == A::nordic ? rig.nordic : rig.siche;
        ASSERT_EQ(used->requests.size(), 1u) << c.name;
        const auto& request = used->requests[0];
        // The service's task id must start with ota- and contain a dot.
        EXPECT_EQ(request.taskID.rfind("ota-", 0), 0u);
        EXPECT_NE(request.taskID.find('.'), std::string::npos) << request.taskID;
        EXPECT_EQ(request.kind, QZTransferKind::ota);
        EXPECT_EQ(request.path, "/fw/pkg");
        EXPECT_EQ(request.totalBytes, 4096);
        EXPECT_EQ(request.fileCount, 1);
        EXPECT_TRUE(request.announceFileCount);
        // The name comes from the name provider, not from the name in the device information.
        EXPECT_EQ(request.deviceName, "Band 7");
        EXPECT_EQ(request.deviceType, c.requestDeviceType) << c.name;
        // Queued and preparing pass through, then the adapter's values.
        ASSERT_EQ(out.values.size(), 4u) << c.name;
        EXPECT_EQ(out.values.front().state, QZTransferState::queued);
        EXPECT_EQ(out.values.back().state, QZTransferState::completed);
    }
}

TEST(FirmwareRoutes, DeviceNameFallsBackToTheDeviceInformation) {
    // With no otaMode and type 1, update is called without an adapter and must use the nordic
    // adapter.
    RouteRig rig(std::nullopt, 1);
    rig.name = std::nullopt;
    drainRoute(rig.service()->update("/fw/pkg", 10));
    ASSERT_EQ(rig.nordic->requests.size(), 1u);
    EXPECT_EQ(rig.nordic->requests[0].deviceName, "Info name");
}

TEST(FirmwareRoutes, RefusalsAndPreparationFailuresStartNoTransfer) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> otaMode;
        bool otaEnabled, withExecutor, withChannel;
        std::optional<std::size_t> failAt;
        std::string error;
    };
    // Every case uses device type 3. The off switch refuses even in Zhongke mode. otaMode 0
    // reaches the preparation commands, so failAt 2 fails the second of them.
    const Case cases[] = {
        {"firmware update off", 2, false, true, true, std::nullopt, QZBLEError::unsupported().what()},
        {"Zhongke without channel", 2, true, true, false, std::nullopt,
         "Zhongke custom FOTA (otaMode=0x02) requires a Zhongke FOTA provider"},
        {"no executor", 0, true, false, true, std::nullopt, "command executor is required"},
        {"second command fails", 0, true, true, true, 2, QZBLEError::disconnectedDuringCommand().what()},
    };
    for (const auto& c : cases) {
        RouteRig rig(c.otaMode, 3);
        rig.features.otaEnabled = c.otaEnabled;
        rig.withExecutor = c.withExecutor;
        rig.withChannel = c.withChannel;
        rig.executor->failAt = c.failAt;
        const auto out = drainRoute(rig.service()->update("/fw/pkg", 10));
        // No value at all comes out: each failure ends the stream with its error before a queued
        // value.
        EXPECT_TRUE(out.values.empty()) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_TRUE(rig.nordic->requests.empty()) << c.name;
        EXPECT_TRUE(rig.zhongke->paths.empty()) << c.name;
    }
}

TEST(FirmwareRoutes, ARunningUpdateStopsWhenItsStreamEndsOrTheServiceCancelsIt) {
    struct Case {
        const char* name;
        bool zhongke;
        bool firstValue;      // the route reported progress before the end
        bool consumerLeaves;  // else the service's running updates are cancelled
        bool stops;
    };
    const Case cases[] = {
        {"engine route, consumer leaves", false, true, true, true},
        {"engine route is the engine's to cancel", false, true, false, false},
        {"Zhongke, consumer leaves", true, true, true, true},
        {"Zhongke, cancelled while running", true, true, false, true},
        {"Zhongke, cancelled before any progress", true, false, false, true},
    };
    for (const auto& c : cases) {
        // otaMode 2 picks the Zhongke route; no otaMode picks the engine's nordic route.
        RouteRig rig(c.zhongke ? std::optional<std::int64_t>(2) : std::nullopt, 1);
        // The nordic adapter now holds its stream open, and the engine is rebuilt around that
        // adapter alone before service() reads rig.engine.
        rig.nordic = std::make_shared<RecordingAdapter>(QZTransferAdapterKind::nordic, true);
        rig.engine =
            std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{rig.nordic},
                                             TransferEngine::Configuration::enabled());
        auto held = std::make_shared<HeldZhongke>(c.firstValue);
        rig.zhongkeProvider = held;
        auto ota = rig.service();
        // The stream is kept in an optional so that reset() can drop it in the middle of the
        // update, as a consumer that leaves would.
        std::optional<async::AsyncThrowingStream<QZTransferProgress>> stream(ota->update("/fw/pkg", 10));
        // Reads until the first transferring value, so the route has reported progress. Without a
        // first value, the test only waits until the provider has started.
        if (c.firstValue) {
            while (auto v = stream->next())
                if (v->state == QZTransferState::transferring) break;
        } else {
            held->waitUntilStarted();
        }
        if (c.consumerLeaves) {
            // Dropping the stream must end the route's own stream, whether that is the held
            // provider or the held adapter.
            stream.reset();
            if (c.zhongke) {
                EXPECT_TRUE(held->waitUntilStopped()) << c.name;
            } else {
                rig.nordic->waitUntilTerminated();
            }
            continue;
        }
        ota->cancelRunningUpdates();
        // On the engine route the service's cancel leaves the adapter running. It ends only when
        // the consumer drops the stream.
        if (!c.stops) {
            EXPECT_FALSE(rig.nordic->isTerminated()) << c.name;
            stream.reset();
            rig.nordic->waitUntilTerminated();
            continue;
        }
        ASSERT_TRUE(held->waitUntilStopped()) << c.name << ": the provider was never told to stop";
        // After the stop, the stream ends without error, and its last value is cancelled with a
        // cancelled error and the update's session, adapter and total bytes.
        const auto out = drainRoute(std::move(*stream));
        EXPECT_EQ(out.error, std::nullopt) << c.name;
        ASSERT_FALSE(out.values.empty()) << c.name;
        const auto& last = out.values.back();
        EXPECT_EQ(last.state, QZTransferState::cancelled) << c.name;
        ASSERT_TRUE(last.error) << c.name;
        EXPECT_EQ(last.error->code(), QZBLEErrorCode::cancelled) << c.name;
        EXPECT_EQ(last.sessionID, QZBLESessionID{"S"}) << c.name;
        EXPECT_EQ(last.adapter, QZTransferAdapterKind::zk) << c.name;
        EXPECT_EQ(last.totalBytes, 10) << c.name;
        // The task id is the provider's own once the provider has reported a value; otherwise it
        // is the service's ota- id.
        if (c.firstValue) {
            EXPECT_EQ(last.taskID, "zk") << c.name << ": the provider's own identity";
        } else {
            EXPECT_EQ(last.taskID.rfind("ota-", 0), 0u) << c.name << " " << last.taskID;
        }
    }
}

}  // namespace
}  // namespace qzble
