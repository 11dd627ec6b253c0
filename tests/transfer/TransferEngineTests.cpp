/*
 * Checks how TransferEngine picks an adapter and reshapes each adapter stream into queued,
 * preparing, transferring values and exactly one terminal value. It also checks how packaged jobs
 * run command lists before the transfer, after success or after failure. Further groups cover
 * QZFileTransferAdapter against a scripted block-protocol device, the packet router that splits
 * inbound frames by first byte, and the first-come concurrency gate. Local doubles drive all of
 * this: ScriptedAdapter replays values and then ends as told, CommandRecorder logs the first byte
 * of each command and fails chosen ones, and run drains a stream into its values plus any thrown
 * error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "TransferTestDoubles.hpp"
#include "common/Eventually.hpp"
#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/FakeTransferAdapter.hpp"
#include "qzble/transfer/FileTransferConcurrencyGate.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferPacketRouter.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/QZFileTransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BlockProtocolDevice;
using testing::drain;
using State = QZTransferState;

// The default request has task "task-1", session "AA:BB", path "/nowhere" and a total of 30 bytes.
// The engine's own queued, preparing and completed values carry this identity.
TransferRequest request(QZTransferAdapterKind adapter = QZTransferAdapterKind::fileTrans,
                        QZTransferKind kind = QZTransferKind::dial, std::int64_t total = 30) {
    return TransferRequest{"task-1",     QZBLESessionID{"AA:BB"},
                           kind,         adapter,
                           "/nowhere",   total,
                           std::nullopt, std::nullopt,
                           std::nullopt, 1,
                           false,        std::nullopt,
                           std::nullopt, std::nullopt};
}

/// An adapter that replays a script of values and then ends as told.
class ScriptedAdapter final : public TransferAdapter {
  public:
    // finish ends cleanly, cancellation throws CancellationError, failure throws a runtime_error,
    // and never leaves the stream open.
    enum class Ending { finish, cancellation, failure, never };
    ScriptedAdapter(QZTransferAdapterKind kind, std::vector<QZTransferProgress> values, Ending ending)
        : kind_(kind), values_(std::move(values)), ending_(ending) {}
    QZTransferAdapterKind kind() const override { return kind_; }
    // Every scripted value is buffered before the stream is returned, so the consumer sees them in
    // order.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest&) override {
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        for (const auto& v : values_) out.yield(v);
        switch (ending_) {
            case Ending::finish:
                out.finish();
                break;
            case Ending::cancellation:
                out.finishThrowing(async::CancellationError());
                break;
            case Ending::failure:
                out.finishThrowing(std::runtime_error("radio on fire"));
                break;
            case Ending::never:
                // The termination handler captures this, so the adapter must outlive the stream.
                // Each test keeps it alive through its shared_ptr.
                out.setOnTermination([this](async::StreamTermination) { terminated = true; });
                // Holding the continuation keeps the stream open until the consumer ends it, which
                // is what fires the termination handler.
                keep_ = out;
                break;
        }
        return std::move(stream);
    }
    // The termination handler sets this flag and the test thread polls it, which is why it is
    // atomic.
    std::atomic<bool> terminated{false};

  private:
    QZTransferAdapterKind kind_;
    std::vector<QZTransferProgress> values_;
    Ending ending_;
    async::AsyncThrowingStream<QZTransferProgress>::Continuation keep_;
};

// The identity here deliberately differs from request(), with task "adapter-task", session
// "other", music, ftp and a total of 99. That lets tests tell which fields the engine keeps from
// the adapter.
QZTransferProgress value(State state, std::int64_t sent, std::optional<QZBLEError> error = std::nullopt) {
    return QZTransferProgress{"adapter-task",
                              QZBLESessionID{"other"},
                              QZTransferKind::music,
                              QZTransferAdapterKind::ftp,
                              state,
                              sent,
                              99,
                              std::move(error)};
}

struct Outcome {
    std::vector<QZTransferProgress> values;
    std::exception_ptr error;
};

// Draining stops when next returns empty or throws. Values received before an exception are kept,
// and the exception is stored for the test to inspect.
Outcome run(async::AsyncThrowingStream<QZTransferProgress> stream) {
    Outcome outcome;
    try {
        while (auto v = stream.next()) outcome.values.push_back(*v);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

using testing::eventually;

// "-" stands for "no error", which is the same marker Case::lastMessage uses.
std::string messageOf(const std::optional<QZBLEError>& error) {
    return error ? error->what() : "-";
}

// With this configuration an OTA request fails with a QZBLEError before any value. The default
// dial request on the same engine still completes.
TEST(TransferEngine, RefusesBeforeAnyValue) {
    auto fake =
        std::make_shared<FakeTransferAdapter>(QZTransferAdapterKind::fileTrans, std::vector<std::int64_t>{});
    auto noOta = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{fake},
                                                  TransferEngine::Configuration{true, false});
    auto ota = run(noOta->start(request(QZTransferAdapterKind::fileTrans, QZTransferKind::ota)));
    EXPECT_TRUE(ota.values.empty());
    EXPECT_THROW(std::rethrow_exception(ota.error), QZBLEError);
    EXPECT_EQ(run(noOta->start(request())).values.back().state, State::completed);

    // No adapter of kind nordic is registered, so the error names that kind and no value is sent.
    auto missing = run(noOta->start(request(QZTransferAdapterKind::nordic)));
    EXPECT_TRUE(missing.values.empty());
    try {
        std::rethrow_exception(missing.error);
    } catch (const QZBLEError& e) {
        EXPECT_NE(std::string(e.what()).find("transfer adapter unavailable: nordic"), std::string::npos)
            << e.what();
    }
    auto off = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{fake},
                                                TransferEngine::Configuration::disabled());
    // A disabled engine fails the stream even though an adapter for the kind exists.
    EXPECT_TRUE(run(off->start(request())).error);

    const auto raw =
        std::make_shared<FakeTransferAdapter>(QZTransferAdapterKind::raw, std::vector<std::int64_t>{});
    try {
        // Registering the same kind twice throws from the constructor and names the repeated kind.
        TransferEngine({raw, fake, raw}, TransferEngine::Configuration::enabled());
        ADD_FAILURE();
    } catch (const QZBLEError& e) {
        EXPECT_NE(std::string(e.what()).find("duplicate transfer adapter kind: raw"), std::string::npos);
    }
}

// In these cases an adapter's own terminal value is passed through. A failed or cancelled value
// without an error gets a default message. Ending without a terminal value yields failed at the
// last byte count, 20. A thrown CancellationError becomes a cancelled value at 0 bytes and the
// stream ends cleanly. Any other exception becomes a failed value carrying its message, and the
// stream also rethrows it.
TEST(TransferEngine, ForwardsAdaptersToExactlyOneTerminalValue) {
    using Ending = ScriptedAdapter::Ending;
    struct Case {
        const char* name;
        std::vector<QZTransferProgress> script;
        Ending ending;
        State lastState;
        std::int64_t lastSent;
        std::string lastMessage;  // "-" for none
        bool streamFails;
    };
    const std::vector<Case> cases = {
        {"completes",
         {value(State::verifying, 5), value(State::completed, 99)},
         Ending::finish,
         State::completed,
         99,
         "-",
         false},
        {"failedWithoutError",
         {value(State::failed, 7)},
         Ending::finish,
         State::failed,
         7,
         "transfer adapter reported failure",
         false},
        {"cancelledWithoutError",
         {value(State::cancelled, 3)},
         Ending::finish,
         State::cancelled,
         3,
         "transfer adapter reported cancellation",
         false},
        {"endsEarly",
         {value(State::transferring, 10), value(State::transferring, 20)},
         Ending::finish,
         State::failed,
         20,
         "transfer adapter ended without terminal state",
         false},
        {"throwsCancellation",
         {value(State::transferring, 10)},
         Ending::cancellation,
         State::cancelled,
         0,
         "transfer cancelled",
         false},
        {"throwsOther",
         {value(State::transferring, 10)},
         Ending::failure,
         State::failed,
         0,
         "radio on fire",
         true},
    };
    for (const auto& c : cases) {
        auto adapter =
            std::make_shared<ScriptedAdapter>(QZTransferAdapterKind::fileTrans, c.script, c.ending);
        auto engine = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{adapter},
                                                       TransferEngine::Configuration::enabled());
        const auto outcome = run(engine->start(request()));
        // The engine always sends queued and then preparing before any adapter value, so at least
        // three values arrive.
        ASSERT_GE(outcome.values.size(), 3u) << c.name;
        EXPECT_EQ(outcome.values[0].state, State::queued) << c.name;
        EXPECT_EQ(outcome.values[1].state, State::preparing) << c.name;
        // Every value between preparing and the terminal one must be in the transferring state and
        // keep the adapter's task ID.
        for (std::size_t i = 2; i + 1 < outcome.values.size(); ++i) {
            EXPECT_EQ(outcome.values[i].state, State::transferring) << c.name;
            EXPECT_EQ(outcome.values[i].taskID, "adapter-task") << c.name;  // adapter's own identity kept
        }
        const auto& last = outcome.values.back();
        EXPECT_EQ(last.state, c.lastState) << c.name;
        EXPECT_EQ(last.sentBytes, c.lastSent) << c.name;
        EXPECT_NE(messageOf(last.error).find(c.lastMessage), std::string::npos)
            << c.name << ": " << messageOf(last.error);
        // Only a non-cancellation exception makes the consumer's stream itself throw.
        EXPECT_EQ(outcome.error != nullptr, c.streamFails) << c.name;
    }
}

TEST(TransferEngine, FakeAdapterReplaysItsByteCounts) {
    auto engine = std::make_shared<TransferEngine>(
        std::vector<std::shared_ptr<TransferAdapter>>{std::make_shared<FakeTransferAdapter>(
            QZTransferAdapterKind::zk, std::vector<std::int64_t>{10, 20})},
        TransferEngine::Configuration::enabled());
    // With byte counts {10, 20} and a total of 30, five values arrive: queued, preparing, 10, 20,
    // and a completed value carrying the request's identity with sent and total both 30.
    const auto outcome = run(engine->start(request(QZTransferAdapterKind::zk)));
    ASSERT_EQ(outcome.values.size(), 5u);
    EXPECT_EQ(outcome.values[2].sentBytes, 10);
    EXPECT_EQ(outcome.values[3].sentBytes, 20);
    EXPECT_EQ(outcome.values[4],
              (QZTransferProgress{"task-1", QZBLESessionID{"AA:BB"}, QZTransferKind::dial,
                                  QZTransferAdapterKind::zk, State::completed, 30, 30, std::nullopt}));
}

// Dropping the stream after its first value must end the open adapter stream. The loop below polls
// for that for up to 500 × 2 ms.
TEST(TransferEngine, EndingTheConsumerCancelsTheAdapter) {
    auto adapter = std::make_shared<ScriptedAdapter>(
        QZTransferAdapterKind::fileTrans, std::vector<QZTransferProgress>{}, ScriptedAdapter::Ending::never);
    auto engine = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{adapter},
                                                   TransferEngine::Configuration::enabled());
    {
        auto stream = engine->start(request());
        EXPECT_EQ(stream.next()->state, State::queued);
    }
    for (int i = 0; i < 500 && !adapter->terminated; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(adapter->terminated);
}

/// Records the commands of packaged jobs and fails the ones it is told to.
class CommandRecorder final : public BLECommandExecutor {
  public:
    explicit CommandRecorder(std::vector<std::uint8_t> failing = {}) : failing_(std::move(failing)) {}
    // The lock guards the log because packaged jobs may run commands on another thread. A command
    // whose byte is listed throws a timeout, and the rest return no response.
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex_);
        // at(0) throws on an empty command, but every marker has exactly one byte.
        sent.push_back(command.data.at(0));
        if (std::find(failing_.begin(), failing_.end(), command.data.at(0)) != failing_.end()) {
            throw QZBLEError::commandTimedOut(command.data.at(0));
        }
        return std::nullopt;
    }
    void writeRaw(const Bytes&) override {}
    std::vector<std::uint8_t> sent;

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> failing_;
};

// Each marker is a one-byte command whose byte identifies it in CommandRecorder's log.
BLECommand marker(std::uint8_t byte) {
    return BLECommand{{byte}, false, false, std::nullopt, std::nullopt, 5.0};
}

// From the cases below, bytes 1 and 2 run before the transfer, 3 runs after success, and 4 and 5
// run after failure.
PackagedTransferJob job(QZTransferAdapterKind adapter = QZTransferAdapterKind::zk) {
    return PackagedTransferJob{
        request(adapter),
        {PackagedTransferCommand::execute(marker(1)), PackagedTransferCommand::execute(marker(2))},
        {PackagedTransferCommand::execute(marker(3))},
        {PackagedTransferCommand::execute(marker(4)), PackagedTransferCommand::execute(marker(5))}};
}

// A failing before-command stops the job with no values and no failure commands. A failing success
// command runs the failure commands and withholds the completed value. A refused adapter kind runs
// the failure commands. A failing failure command stops the remaining failure commands, so 5 is
// never sent.
TEST(TransferEnginePackagedJob, RunsCommandsAroundTheTransfer) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> failing;
        QZTransferAdapterKind adapter;
        std::vector<std::uint8_t> sent;
        bool delivered;  // the terminal value reaches the consumer
        bool fails;
    };
    const std::vector<Case> cases = {
        {"success", {}, QZTransferAdapterKind::zk, {1, 2, 3}, true, false},
        {"beforeFails", {2}, QZTransferAdapterKind::zk, {1, 2}, false, true},
        {"afterSuccessFails", {3}, QZTransferAdapterKind::zk, {1, 2, 3, 4, 5}, false, true},
        {"transferRefused", {}, QZTransferAdapterKind::nordic, {1, 2, 4, 5}, false, true},
        {"afterFailureFails", {3, 4}, QZTransferAdapterKind::zk, {1, 2, 3, 4}, false, true},
    };
    for (const auto& c : cases) {
        auto engine = std::make_shared<TransferEngine>(
            std::vector<std::shared_ptr<TransferAdapter>>{std::make_shared<FakeTransferAdapter>(
                QZTransferAdapterKind::zk, std::vector<std::int64_t>{15})},
            TransferEngine::Configuration::enabled());
        auto recorder = std::make_shared<CommandRecorder>(c.failing);
        const auto outcome = run(engine->runPackagedJob(job(c.adapter), recorder));
        EXPECT_EQ(recorder->sent, c.sent) << c.name;
        // Delivered means the completed value reached the consumer. Any failure along the way
        // withholds it.
        const bool delivered = !outcome.values.empty() && outcome.values.back().state == State::completed;
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(outcome.error != nullptr, c.fails) << c.name;
        if (c.failing.size() == 1 && c.failing[0] == 2) {
            EXPECT_TRUE(outcome.values.empty()) << c.name;
        }
    }
}

// A failed value that the adapter reports, rather than throws, still runs the failure commands 4
// and 5. It is then delivered, and the stream ends without an error.
TEST(TransferEnginePackagedJob, AFailedTransferIsDeliveredAfterTheFailureCommands) {
    auto adapter = std::make_shared<ScriptedAdapter>(
        QZTransferAdapterKind::zk,
        std::vector<QZTransferProgress>{value(State::failed, 1, QZBLEError::unsupported())},
        ScriptedAdapter::Ending::finish);
    auto engine = std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{adapter},
                                                   TransferEngine::Configuration::enabled());
    auto recorder = std::make_shared<CommandRecorder>();
    const auto outcome = run(engine->runPackagedJob(job(), recorder));
    EXPECT_EQ(recorder->sent, (std::vector<std::uint8_t>{1, 2, 4, 5}));
    EXPECT_EQ(outcome.values.back().state, State::failed);
    EXPECT_FALSE(outcome.error);
}

// ---- the block-protocol adapter ----------------------------------------------------------------

TEST(QZFileTransferAdapter, SentBytesRoundHalfAwayFromZeroWithinTheTotal) {
    // 0.25 × 6 = 1.5 rounds up to 2. 1.2 × 1000 is clamped to the total of 1000. 0.5 × 1 rounds
    // away from zero to 1. NaN gives 0.
    EXPECT_EQ(QZFileTransferAdapter::sentBytes(0.25, 6), 2);
    EXPECT_EQ(QZFileTransferAdapter::sentBytes(1.2, 1000), 1000);
    EXPECT_EQ(QZFileTransferAdapter::sentBytes(0.5, 1), 1);
    EXPECT_EQ(QZFileTransferAdapter::sentBytes(std::nan(""), 10), 0);
    EXPECT_EQ(QZFileTransferAdapter::defaultDescription(QZTransferKind::customDial), "custom_dial");
    EXPECT_EQ(QZFileTransferAdapter::defaultDescription(QZTransferKind::genericFile), "file");
}

// The fixture writes a 300-byte face.bin into a unique folder. The manual clock scope means waits
// advance only when the clock is driven, so the silent device below stays pending instead of
// timing out.
class FileAdapterTest : public ::testing::Test {
  protected:
    FileAdapterTest() {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "face.bin", std::ios::binary) << std::string(300, 'x');
    }
    ~FileAdapterTest() override { fs::remove_all(dir_); }

    /// A factory of services on fresh devices that acknowledge everything (or as told).
    QZFileTransferAdapter::ServiceFactory factory(
        BlockProtocolDevice::Script script = BlockProtocolDevice::acknowledgeAll()) {
        // Each call builds a fresh device with the given script and records it under the lock,
        // since the adapter may call the factory off the test thread. It then returns a prepared
        // service on that device. The lambda captures this, so the fixture must outlive the
        // adapter.
        return [this, script] {
            auto device = std::make_shared<BlockProtocolDevice>();
            device->setScript(script);
            {
                std::lock_guard lock(mutex_);
                devices_.push_back(device);
            }
            auto service = std::make_shared<FileTransferService>(
                ConnectionToken(UUID::random(), QZBLESessionID{"AA:BB"}, 1), device, device->takeInbound(),
                SessionFeatureConfiguration{}, [](const ConnectionToken&) { return true; }, 5.0, 0,
                FileTransferChecksumAlgorithm::modbus);
            service->prepare();
            return service;
        };
    }

    TransferRequest fileRequest(QZTransferKind kind, std::optional<std::uint8_t> type = std::nullopt) {
        // The total of 300 matches the size of face.bin.
        auto r = request(QZTransferAdapterKind::fileTrans, kind, 300);
        r.path = (dir_ / "face.bin").string();
        r.remoteFileType = type;
        return r;
    }

    std::vector<std::shared_ptr<BlockProtocolDevice>> devices() {
        std::lock_guard lock(mutex_);
        return devices_;
    }

    async::ManualClockScope clock_;
    fs::path dir_ = fs::temp_directory_path() / ("qzble-fa-" + UUID::random().uuidString());
    std::mutex mutex_;
    std::vector<std::shared_ptr<BlockProtocolDevice>> devices_;
};

// The adapter's override type beats the requested type. A requested type is used when there is no
// override. Otherwise the kind's default applies: 2 for barrage and avatar, 0 for ebook.
TEST_F(FileAdapterTest, AnnouncesTheResolvedTypeNameAndDescription) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> override;
        std::optional<std::uint8_t> requested;
        QZTransferKind kind;
        std::uint8_t expectedType;
        const char* description;
    };
    const std::vector<Case> cases = {
        {"barrage", std::nullopt, std::nullopt, QZTransferKind::barrage, 2, "barrage"},
        {"avatar", std::nullopt, std::nullopt, QZTransferKind::avatar, 2, "avatar"},
        {"ebook", std::nullopt, std::nullopt, QZTransferKind::ebook, 0, "ebook"},
        {"override", 1, 2, QZTransferKind::dial, 1, "dial"},
        {"rawType", std::nullopt, 7, QZTransferKind::customDial, 7, "custom_dial"},
    };
    for (const auto& c : cases) {
        QZFileTransferAdapter adapter(QZTransferAdapterKind::ftp, factory(), c.override, 4096, 128);
        const auto outcome = run(adapter.transfer(fileRequest(c.kind, c.requested)));
        ASSERT_FALSE(outcome.error) << c.name;
        // Progress values carry the adapter's own kind (ftp), while the completed value carries
        // the request's kind (fileTrans).
        EXPECT_EQ(outcome.values.front().adapter, QZTransferAdapterKind::ftp)
            << c.name;  // transferring: own kind
        EXPECT_EQ(outcome.values.back().adapter, QZTransferAdapterKind::fileTrans)
            << c.name;  // completed: request's
        // The first unit written to the newest device is the header, and its first byte is the
        // file type.
        const auto header = devices().back()->units().front().payload;
        EXPECT_EQ(header[0], c.expectedType) << c.name;
        const auto parsed = FileTransferHeaderParser::parseHeaderPayload(header);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->fileName, "face.bin") << c.name;
        EXPECT_EQ(parsed->fileDesc, c.description) << c.name;
    }
}

// An unreadable file produces no values and surfaces the filesystem error. The gate must still be
// released afterwards.
TEST_F(FileAdapterTest, AMissingFileEndsWithTheReadErrorAndFreesTheGate) {
    auto gate = std::make_shared<FileTransferConcurrencyGate>();
    QZFileTransferAdapter adapter(QZTransferAdapterKind::fileTrans, factory(), std::nullopt, 4096, 128, gate);
    auto r = fileRequest(QZTransferKind::dial);
    r.path = (dir_ / "missing.bin").string();
    const auto outcome = run(adapter.transfer(r));
    EXPECT_TRUE(outcome.values.empty());
    EXPECT_THROW(std::rethrow_exception(outcome.error), fs::filesystem_error);
    EXPECT_TRUE(eventually([&] { return !gate->isLocked(); }));
}

// The first transfer holds the gate while it waits for a header answer, and the second queues
// behind it. Dropping the first stream cancels it. Its device then sees only the header write, the
// second transfer completes, and the gate is freed.
TEST_F(FileAdapterTest, ACancelledTransfersSendStopsBeforeTheNextOneStarts) {
    auto gate = std::make_shared<FileTransferConcurrencyGate>();
    // The first device never answers its header; the second acknowledges everything.
    std::atomic<int> made{0};
    auto silentThenAck = [this, &made]() -> QZFileTransferAdapter::ServiceFactory {
        return [this, &made] {
            // Only the first device made gets the empty script, so it never answers. Every later
            // device acknowledges everything.
            auto script = made++ == 0 ? BlockProtocolDevice::Script{} : BlockProtocolDevice::acknowledgeAll();
            return factory(script)();
        };
    };
    QZFileTransferAdapter adapter(QZTransferAdapterKind::fileTrans, silentThenAck(), std::nullopt, 4096, 128,
                                  gate);
    auto first = std::make_unique<async::AsyncThrowingStream<QZTransferProgress>>(
        adapter.transfer(fileRequest(QZTransferKind::dial)));
    ASSERT_TRUE(clock_->waitForPending(1));  // first send waits for its header answer
    auto second = adapter.transfer(fileRequest(QZTransferKind::music));
    EXPECT_TRUE(eventually([&] { return gate->waiterCount() == 1; }));
    first.reset();  // the consumer goes away
    const auto outcome = run(std::move(second));
    EXPECT_EQ(outcome.values.back().state, State::completed);
    const auto all = devices();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->writes().size(), 1u);  // nothing of the first job after it was cancelled
    EXPECT_TRUE(eventually([&] { return !gate->isLocked(); }));  // released just after the stream ends
}

// ---- router and gate -----------------------------------------------------------------------------

TEST(FileTransferPacketRouter, SplitsByFirstByteAndKeepsTheNewest32Responses) {
    async::ManualClockScope clock;
    auto [stream, feed] = async::AsyncStream<Bytes>::makeStream();
    FileTransferPacketRouter router(std::move(stream));
    router.inboundPackets().setAccepting(true);
    // Thirty-three header responses (0xB0) are tagged in byte 3 with their index, and only the
    // newest 32 are kept. 0xB1 goes to data responses, while 0xA0 and even an empty frame go to
    // inbound packets.
    for (int i = 0; i < 33; ++i) feed.yield(Bytes{0xB0, 0x00, 0x00, static_cast<std::uint8_t>(i)});
    feed.yield(Bytes{0xB1, 0x00, 0x00, 0x00});
    feed.yield(Bytes{0xA0, 0x01});
    feed.yield(Bytes{});
    feed.finish();
    const auto read = [](detail::FrameMailbox& box) {
        std::vector<Bytes> frames;
        while (true) {
            // The maximum timeout means each receive waits, and the loop ends on the first
            // non-frame outcome once the finished feed is drained.
            auto r = box.receive(UINT64_MAX);
            if (r.outcome != detail::FrameMailbox::Outcome::frame) break;
            frames.push_back(r.frame);
        }
        return frames;
    };
    // Routing keeps order: once the data response is read, every header response was routed.
    EXPECT_EQ(read(router.dataResponses()).size(), 1u);
    const auto headers = read(router.headerResponses());
    ASSERT_EQ(headers.size(), 32u);
    EXPECT_EQ(headers.front()[3], 1);  // the first one was pushed out
    EXPECT_EQ(read(router.inboundPackets()), (std::vector<Bytes>{Bytes{0xA0, 0x01}, Bytes{}}));
}

// Before setAccepting(true), inbound packets are dropped rather than queued. Only packets routed
// after it are kept.
TEST(FileTransferPacketRouter, KeepsInboundPacketsOnlyWhileAReceiverRuns) {
    async::ManualClockScope clock;
    auto [stream, feed] = async::AsyncStream<Bytes>::makeStream();
    FileTransferPacketRouter router(std::move(stream));
    feed.yield(Bytes{0xA0, 0x01});
    feed.yield(Bytes{0xB0, 0x00, 0x00, 0x00});  // routed in order: once read, the A0 before it was routed too
    EXPECT_EQ(router.headerResponses().receive(UINT64_MAX).outcome, detail::FrameMailbox::Outcome::frame);
    EXPECT_EQ(router.inboundPackets().queuedCount(), 0u);
    router.inboundPackets().setAccepting(true);
    feed.yield(Bytes{0xA1, 0x02});
    EXPECT_EQ(router.inboundPackets().receive(UINT64_MAX).frame, (Bytes{0xA1, 0x02}));
}

// Each release hands the gate straight to the oldest waiter, so it stays locked. The spin loops
// make sure B is queued before C.
TEST(FileTransferConcurrencyGate, HandsTheGateOnInArrivalOrder) {
    auto gate = std::make_shared<FileTransferConcurrencyGate>();
    gate->acquire();
    std::mutex mutex;
    std::vector<char> order;
    auto waiter = [&](char name) {
        return async::Task<void>([&, name] {
            gate->acquire();
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    };
    auto b = waiter('B');
    while (gate->waiterCount() < 1) std::this_thread::yield();
    auto c = waiter('C');
    while (gate->waiterCount() < 2) std::this_thread::yield();
    gate->release();
    b.wait();
    EXPECT_TRUE(gate->isLocked());
    gate->release();
    c.wait();
    gate->release();
    EXPECT_FALSE(gate->isLocked());
    EXPECT_EQ(order, (std::vector<char>{'B', 'C'}));
}

// Cancelling a queued waiter removes it from the queue and makes its acquire throw, and the next
// waiter then gets the gate. A task that is already cancelled when it calls acquire throws without
// taking the gate.
TEST(FileTransferConcurrencyGate, ACancelledWaiterLeavesTheQueue) {
    auto gate = std::make_shared<FileTransferConcurrencyGate>();
    gate->acquire();
    auto b = async::Task<void>([&] { gate->acquire(); });
    while (gate->waiterCount() < 1) std::this_thread::yield();
    auto c = async::Task<void>([&] { gate->acquire(); });
    while (gate->waiterCount() < 2) std::this_thread::yield();
    b.cancel();
    EXPECT_THROW(b.value(), async::CancellationError);
    EXPECT_EQ(gate->waiterCount(), 1u);
    gate->release();
    c.value();
    gate->release();
    EXPECT_FALSE(gate->isLocked());

    auto cancelledFirst = async::Task<void>([&] {
        while (!async::isCancelled()) std::this_thread::yield();
        gate->acquire();
    });
    cancelledFirst.cancel();
    EXPECT_THROW(cancelledFirst.value(), async::CancellationError);
    EXPECT_FALSE(gate->isLocked());
    // Cancelling an ID that is not queued leaves the gate and the queue as they are.
    gate->cancelWaiter(UUID::random());  // unknown: nothing happens
}

}  // namespace
}  // namespace qzble
