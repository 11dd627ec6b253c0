// The block protocol end to end: a client session on the simulated radio, connected through the
// handshake to a virtual wearable that speaks the watch's side of the protocol, on the manual
// clock. Sends run through the session's transfer engine and its file-transfer adapters; receives
// through a file-transfer service of the session.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "common/ScanUntilHeard.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/install/DialService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/support/Hex.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableFileTransfer.hpp"
#include "sim/WearableFrames.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::WearableTransferCue;
using AdapterKind = QZTransferAdapterKind;
using Checksum = FileTransferChecksumAlgorithm;
using State = QZTransferState;

Bytes pattern(std::size_t n, std::uint8_t seed = 7) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 8));
    return data;
}

std::vector<std::string> hexes(const std::vector<Bytes>& packets) {
    std::vector<std::string> out;
    for (const auto& p : packets) out.push_back(hexString(p));
    return out;
}

/// Everything one engine stream delivered, and how it ended.
struct Outcome {
    std::vector<QZTransferProgress> values;
    /// Whether the stream ended with an error. The error object itself is not read here: the
    /// failed value before it carries its text.
    bool error = false;

    std::vector<State> states() const {
        std::vector<State> out;
        for (const auto& v : values) out.push_back(v.state);
        return out;
    }
    std::vector<std::int64_t> sentBytes() const {
        std::vector<std::int64_t> out;
        for (const auto& v : values)
            if (v.state == State::transferring) out.push_back(v.sentBytes);
        return out;
    }
    /// The case of the failure, recognised by the failed value's text.
    std::optional<FileTransferError::Kind> errorKind() const {
        if (!error || values.empty() || !values.back().error) return std::nullopt;
        for (const auto& candidate :
             {FileTransferError::dataResponseError(), FileTransferError::dataResponseCancel(),
              FileTransferError::dataResponseReceiveFailed(), FileTransferError::responseTimeout(),
              FileTransferError::notConnected(), FileTransferError::headerResponseError()}) {
            if (*values.back().error == QZBLEError::transferFailedMessage(candidate.what()))
                return candidate.kind();
        }
        return std::nullopt;
    }
};

class FileTransferEndToEnd : public test::TransportTest {
  protected:
    void SetUp() override {
        fs::create_directories(folder);
        QZBLEConfig config;
        config.logger = logger;
        config.connectUserId = "user-7";
        client = QZBLEClient::make(config, transport);
        wearable = sim::VirtualWearable::make(simulatedRadio);
        handshake = sim::WearableHandshake::install(wearable, {});
        watch = sim::WearableFileTransfer::install(wearable);
        session = connect();
        ASSERT_TRUE(session);
    }

    void TearDown() override {
        if (client) client->close();
        test::TransportTest::TearDown();
        fs::remove_all(folder);
    }

    std::shared_ptr<QZBLESession> connect() {
        testing::scanUntilHeard(*transport, wearable->identifier());
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        auto c = client;
        async::Task<std::shared_ptr<QZBLESession>> call([c, device] { return c->connect(device); });
        // Lets the handshake's drain pass.
        for (int i = 0; i < 2000 && !call.isFinished(); ++i) {
            clock->advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        return call.value();
    }

    std::string writeFile(const std::string& name, const Bytes& data) {
        const auto path = folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path.string();
    }

    TransferRequest request(AdapterKind adapter, const std::string& path, std::int64_t total,
                            QZTransferKind kind = QZTransferKind::dial) {
        return TransferRequest{"dial-1", session->sessionID(), kind,         adapter,      path,
                               total,    std::nullopt,         std::nullopt, std::nullopt, 1,
                               false,    std::nullopt,         std::nullopt, std::nullopt};
    }

    std::size_t writesReceived() const { return watch->packetsReceived(); }

    /// Runs `job` on a task and moves the clock through the packet pacing until the job has
    /// ended. The clock moves only while the phone is parked on it: by a pacing step after each
    /// packet it wrote, and by `quietStep` once it waits for an answer that does not come.
    /// `cancelWhen`: the consumer's task is cancelled once it holds. `parked`: whether the sender
    /// waits on the clock; by default, whether anything does.
    template <class Job>
    Outcome drive(Job job, std::chrono::nanoseconds quietStep = 20ms, std::function<bool()> cancelWhen = {},
                  std::function<bool()> parked = {}) {
        const auto idle = clock->pendingCount();
        if (!parked) parked = [this, idle] { return clock->pendingCount() > idle; };
        async::Task<Outcome> task([job] {
            Outcome outcome;
            try {
                auto stream = job();
                while (auto value = stream.next()) outcome.values.push_back(*value);
            } catch (...) {
                outcome.error = true;
            }
            return outcome;
        });
        auto seen = writesReceived();
        for (int step = 0; step < 20000; ++step) {
            // Bounded short: a wake-up of something else leaving the clock meanwhile only slows this.
            test::eventually(
                *queue, [&] { return task.isFinished() || parked(); }, 50ms);
            if (task.isFinished()) break;
            if (cancelWhen && cancelWhen()) task.cancel();
            if (writesReceived() > seen) {
                seen = writesReceived();
                clock->advance(20ms);
                continue;
            }
            // Parked without a new packet: waiting for the watch's answer.
            if (test::eventually(
                    *queue, [&] { return task.isFinished() || writesReceived() > seen; }, 200ms))
                continue;
            clock->advance(quietStep);
        }
        EXPECT_TRUE(task.isFinished());
        return task.value();
    }

    Outcome send(AdapterKind adapter, const Bytes& data, std::chrono::nanoseconds quietStep = 20ms,
                 std::function<bool()> cancelWhen = {}) {
        const auto path = writeFile("face.bin", data);
        auto engine = session->transferEngine();
        const auto job = request(adapter, path, static_cast<std::int64_t>(data.size()));
        return drive([engine, job] { return engine->start(job); }, quietStep, std::move(cancelWhen));
    }

    fs::path folder = fs::temp_directory_path() / ("qzble-e2e-" + UUID::random().uuidString());
    std::shared_ptr<QZBLEClient> client;
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearableFileTransfer> watch;
    std::shared_ptr<QZBLESession> session;
};

// ---- sending ------------------------------------------------------------------------------------

TEST_F(FileTransferEndToEnd, EachBlockProtocolRouteDeliversTheFileWholeWithItsChecksum) {
    struct Case {
        AdapterKind adapter;
        Checksum checksum;
    };
    const Case cases[] = {{AdapterKind::fileTrans, Checksum::modbus},
                          {AdapterKind::ftp, Checksum::xmodem},
                          {AdapterKind::zk, Checksum::xmodem}};
    const Bytes file = pattern(10000);
    for (const auto& c : cases) {
        // The watch checks headers and blocks with the checksum this route is meant to use: a
        // route wired with the other one would have every block refused.
        sim::WearableFileTransferConfig config;
        config.checksum = c.checksum;
        watch = sim::WearableFileTransfer::install(wearable, config);
        const auto outcome = send(c.adapter, file);
        EXPECT_FALSE(outcome.error) << toString(c.adapter);
        EXPECT_EQ(outcome.states(),
                  (std::vector<State>{State::queued, State::preparing, State::transferring,
                                      State::transferring, State::transferring, State::completed}))
            << toString(c.adapter);
        // Three blocks of at most 4096 bytes: each acknowledged block is a third of the file.
        EXPECT_EQ(outcome.sentBytes(), (std::vector<std::int64_t>{3333, 6667, 10000})) << toString(c.adapter);
        ASSERT_FALSE(outcome.values.empty());
        EXPECT_EQ(outcome.values.back().sentBytes, 10000);
        EXPECT_EQ(outcome.values.back().adapter, c.adapter);

        const auto received = watch->receivedFiles();
        ASSERT_EQ(received.size(), 1u) << toString(c.adapter);
        EXPECT_EQ(received[0].name, "face.bin");
        EXPECT_EQ(received[0].description, "dial");
        EXPECT_EQ(received[0].fileType, 0);
        EXPECT_EQ(received[0].data, file) << toString(c.adapter);
        EXPECT_EQ(
            watch->answersSent(),
            (std::vector<Bytes>{{0xB0, 0, 0, 0}, {0xB1, 0, 0, 0}, {0xB1, 0, 1, 0}, {0xB1, 0xFF, 0xFF, 3}}));
    }
    // Every packet went out whole, none over the route's 128 bytes.
    for (const auto& write : wearable->peripheral()->receivedWrites()) {
        if (!write.data.empty() && (write.data[0] == 0xA0 || write.data[0] == 0xA1)) {
            EXPECT_LE(write.data.size(), 128u);
        }
    }
}

TEST_F(FileTransferEndToEnd, ARefusedBlockEndsTheSendAndTheNextSendDeliversTheFile) {
    struct Case {
        const char* name;
        std::uint16_t block;
        WearableTransferCue cue;
        FileTransferError::Kind expected;
        std::vector<std::int64_t> progressBefore;
    };
    const std::vector<Case> cases = {
        {"rejected", 1, WearableTransferCue::reject, FileTransferError::Kind::dataResponseError, {3333}},
        {"cancelled", 0, WearableTransferCue::cancel, FileTransferError::Kind::dataResponseCancel, {}},
        {"damaged in the air",
         1,
         WearableTransferCue::corruptBlock,
         FileTransferError::Kind::dataResponseError,
         {3333}},
        {"file check failed",
         2,
         WearableTransferCue::corruptFile,
         FileTransferError::Kind::dataResponseReceiveFailed,
         {3333, 6667}},
    };
    const Bytes file = pattern(10000, 3);
    for (const auto& c : cases) {
        watch = sim::WearableFileTransfer::install(wearable, {Checksum::modbus});
        watch->cueBlock(c.block, c.cue);
        const auto failed = send(AdapterKind::fileTrans, file);
        EXPECT_EQ(failed.errorKind(), c.expected) << c.name;
        EXPECT_EQ(failed.sentBytes(), c.progressBefore) << c.name;
        ASSERT_FALSE(failed.values.empty()) << c.name;
        EXPECT_EQ(failed.values.back().state, State::failed) << c.name;
        EXPECT_TRUE(watch->receivedFiles().empty()) << c.name;

        // Nothing is retried by the service; the caller's second send goes through whole.
        const auto retried = send(AdapterKind::fileTrans, file);
        EXPECT_FALSE(retried.error) << c.name;
        ASSERT_EQ(watch->receivedFiles().size(), 1u) << c.name;
        EXPECT_EQ(watch->receivedFiles()[0].data, file) << c.name;
    }
}

TEST_F(FileTransferEndToEnd, ASilentWatchTimesTheSendOutOnTheClock) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> block;  // nothing: the header
        std::size_t blocksBefore;
    };
    const Case cases[] = {{"header", std::nullopt, 0}, {"second block", 1, 1}};
    for (const auto& c : cases) {
        watch = sim::WearableFileTransfer::install(wearable, {Checksum::xmodem});
        c.block ? watch->cueBlock(*c.block, WearableTransferCue::staySilent)
                : watch->cueHeader(WearableTransferCue::staySilent);
        const auto start = clock->uptimeNanoseconds();
        const auto outcome = send(AdapterKind::ftp, pattern(9000), 1s);
        EXPECT_EQ(outcome.errorKind(), FileTransferError::Kind::responseTimeout) << c.name;
        ASSERT_FALSE(outcome.values.empty());
        EXPECT_EQ(outcome.values.back().error,
                  QZBLEError::transferFailedMessage("file transfer response timeout"));
        EXPECT_GE(clock->uptimeNanoseconds() - start, 5'000'000'000u) << c.name;
        EXPECT_EQ(watch->blocksReceived(), c.blocksBefore + (c.block ? 1 : 0)) << c.name;
    }
}

TEST_F(FileTransferEndToEnd, ALinkLostMidTransferEndsTheSendAsNotConnected) {
    watch->cueBlock(1, WearableTransferCue::dropLink);
    const auto outcome = send(AdapterKind::ftp, pattern(10000));
    EXPECT_EQ(outcome.errorKind(), FileTransferError::Kind::notConnected);
    EXPECT_EQ(outcome.sentBytes(), std::vector<std::int64_t>{3333});
    ASSERT_FALSE(outcome.values.empty());
    EXPECT_EQ(outcome.values.back().state, State::failed);
    EXPECT_EQ(outcome.values.back().error, QZBLEError::transferFailedMessage("not connected"));
    EXPECT_TRUE(watch->receivedFiles().empty());
    EXPECT_EQ(watch->blocksReceived(), 2u) << "nothing went out after the link was lost";
}

TEST_F(FileTransferEndToEnd, ACancelledTransferStopsItsSendBeforeTheNextOneWrites) {
    struct Case {
        const char* name;
        bool silentBlock;
        std::function<bool(const sim::WearableFileTransfer&)> cancelWhen;
    };
    const Case cases[] = {
        // Waiting for an answer the watch keeps back.
        {"answer wait", true, [](const auto& w) { return w.blocksReceived() == 2; }},
        // Between the packets of a block, in the pacing after a write.
        {"pacing", false,
         [](const auto& w) { return w.blocksReceived() == 1 && w.packetsReceived() >= 1 + 34 + 10; }},
    };
    for (const auto& c : cases) {
        watch = sim::WearableFileTransfer::install(wearable);
        if (c.silentBlock) watch->cueBlock(1, WearableTransferCue::staySilent);
        const Bytes first = pattern(10000, 1);
        auto w = watch;
        const auto cancelled = send(AdapterKind::ftp, first, 20ms, [w, &c] { return c.cancelWhen(*w); });
        // The consumer went away: its stream delivered no terminal value.
        for (const auto& value : cancelled.values) EXPECT_NE(value.state, State::completed) << c.name;

        // The next job gets the gate only once the cancelled send has stopped, so nothing of it
        // reaches the watch among the new file's packets.
        const Bytes second = pattern(9000, 2);
        const auto outcome = send(AdapterKind::ftp, second);
        EXPECT_FALSE(outcome.error) << c.name;
        ASSERT_EQ(watch->receivedFiles().size(), 1u) << c.name;
        EXPECT_EQ(watch->receivedFiles()[0].data, second) << c.name;
        // One header packet, then blocks of 4096, 4096 and 808 bytes in 34, 34 and 7 packets.
        EXPECT_EQ(watch->packetsSinceHeader(), 1u + 34 + 34 + 7) << c.name;
    }
}

// ---- commands during a transfer -----------------------------------------------------------------

/// Stands in for the fixture's manual clock (and moves with it) to tell whether the sender is
/// parked on one of its 20 ms steps (the pause after a packet, or the watch while it awaits an
/// answer), however many other wake-ups are pending: a command's time-out, a delayed answer.
class StepWatchingClock final : public async::Clock {
  public:
    static constexpr std::uint64_t kStep = 20'000'000;

    explicit StepWatchingClock(std::shared_ptr<async::ManualClock> inner) : inner_(std::move(inner)) {}

    std::uint64_t uptimeNanoseconds() const override { return inner_->uptimeNanoseconds(); }
    std::chrono::system_clock::time_point wallNow() const override { return inner_->wallNow(); }
    async::TimerHandle schedule(std::uint64_t deadline, std::function<void()> wake) override {
        auto entry = std::make_shared<Entry>();
        entry->step = deadline == inner_->uptimeNanoseconds() + kStep;
        state_->open(*entry);
        const auto handle = inner_->schedule(deadline, [state = state_, entry, wake = std::move(wake)] {
            state->settle(entry);
            wake();
        });
        state_->remember(handle, entry);
        return handle;
    }
    void cancel(async::TimerHandle handle) override {
        inner_->cancel(handle);
        state_->forget(handle);
    }
    bool stepPending() const {
        std::lock_guard lock(state_->mutex);
        return state_->steps > 0;
    }

  private:
    struct Entry {
        bool step = false;
        bool settled = false;
        async::TimerHandle handle = 0;
    };
    /// Shared with the wake-ups, which may outlive this clock.
    struct State {
        std::mutex mutex;
        std::size_t steps = 0;
        std::map<async::TimerHandle, std::shared_ptr<Entry>> pending;

        void open(const Entry& entry) {
            std::lock_guard lock(mutex);
            if (entry.step) ++steps;
        }
        void remember(async::TimerHandle handle, const std::shared_ptr<Entry>& entry) {
            std::lock_guard lock(mutex);
            if (entry->settled) return;  // it ran at once
            entry->handle = handle;
            pending[handle] = entry;
        }
        void settle(const std::shared_ptr<Entry>& entry) {
            std::lock_guard lock(mutex);
            if (entry->settled) return;
            entry->settled = true;
            if (entry->step) --steps;
            if (entry->handle) pending.erase(entry->handle);
        }
        void forget(async::TimerHandle handle) {
            std::shared_ptr<Entry> entry;
            {
                std::lock_guard lock(mutex);
                const auto it = pending.find(handle);
                if (it == pending.end()) return;
                entry = it->second;
            }
            settle(entry);
        }
    };

    const std::shared_ptr<async::ManualClock> inner_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(FileTransferEndToEnd, BatteryQueriesDuringADialInstallEndByTheirAnswerOrTheirTimeOut) {
    // The watch answers the battery a second late, longer than a block takes, so the transfer's
    // 4-byte acknowledgements arrive while a query waits; the third query it never answers.
    watch = sim::WearableFileTransfer::install(wearable, {Checksum::modbus});  // the fileTrans route's
    const auto battery = sim::SystemAnswers::battery(wearable->info());
    auto queries = std::make_shared<std::atomic<int>>(0);
    wearable->respondWith(0xAB, 0x91,
                          [battery, queries](const BLEFrame&) -> std::optional<sim::WearableAnswer> {
                              if (++*queries == 3) return std::nullopt;
                              return sim::WearableAnswer{{battery}, 1s};
                          });

    const auto manual = std::dynamic_pointer_cast<async::ManualClock>(async::currentClock());
    ASSERT_TRUE(manual);
    const auto steps = std::make_shared<StepWatchingClock>(manual);
    async::setClock(steps);
    struct Restore {
        std::shared_ptr<async::Clock> clock;
        ~Restore() { async::setClock(clock); }
    } restore{manual};

    struct Polled {
        std::size_t answered = 0;
        std::size_t timedOut = 0;
        std::vector<std::string> otherErrors;
    };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    async::Task<Polled> poller([session = session, percent = wearable->info().batteryPercent, stop] {
        Polled polled;
        while (!*stop) {
            try {
                EXPECT_EQ(session->refreshBattery().percent, percent);
                ++polled.answered;
            } catch (const QZBLEError& error) {
                if (error == QZBLEError::commandTimedOut(0x91)) {
                    ++polled.timedOut;
                } else {
                    polled.otherErrors.emplace_back(error.what());
                }
            }
        }
        return polled;
    });

    const Bytes file = pattern(96 * 1024, 5);
    const auto path = writeFile("face.bin", file);
    auto dial = session->dial();
    const auto outcome =
        drive([dial, path] { return dial->install(path, AdapterKind::fileTrans, 96 * 1024); }, 20ms, {},
              [&] { return steps->stepPending(); });
    *stop = true;
    // The query in flight ends by its answer, within a second of the clock.
    for (int i = 0; i < 50 && !poller.isFinished(); ++i) {
        clock->advance(100ms);
        test::eventually(
            *queue, [&] { return poller.isFinished(); }, 20ms);
    }

    EXPECT_FALSE(outcome.error);
    ASSERT_FALSE(outcome.values.empty());
    EXPECT_EQ(outcome.values.back().state, State::completed)
        << (outcome.values.back().error ? outcome.values.back().error->what() : "");
    ASSERT_EQ(watch->receivedFiles().size(), 1u);
    EXPECT_EQ(watch->receivedFiles()[0].data, file);

    const auto polled = poller.value();
    EXPECT_EQ(polled.otherErrors, std::vector<std::string>{});
    EXPECT_EQ(polled.timedOut, 1u);
    // About 16 s of transfer: a query a second, less the 5.3 s of the unanswered one.
    EXPECT_GE(polled.answered, 8u);
}

// ---- receiving ----------------------------------------------------------------------------------

sim::WearableOutgoingFile watchFile(std::string name, Bytes data) {
    sim::WearableOutgoingFile file;
    file.name = std::move(name);
    file.data = std::move(data);
    return file;
}

class Receiver {
  public:
    explicit Receiver(const std::shared_ptr<FileTransferService>& service)
        : task_([stream = std::make_shared<async::AsyncStream<FileTransferReceiveEvent>>(
                     service->startReceiving())] {
              std::vector<FileTransferReceiveEvent> events;
              while (auto event = stream->next()) {
                  events.push_back(*event);
                  if (event->is<FileTransferReceiveEvent::FileSaved>() ||
                      event->is<FileTransferReceiveEvent::Failed>())
                      break;
              }
              return events;
          }) {}
    /// The events up to the first saved file or failure (or the stream's end).
    std::vector<FileTransferReceiveEvent> events() const { return task_.value(); }

  private:
    async::Task<std::vector<FileTransferReceiveEvent>> task_;
};

TEST_F(FileTransferEndToEnd, AFileFromTheWatchIsSavedWholeAndEveryBlockAnswered) {
    auto service = session->makeFileTransferService();
    Receiver receiver(service);
    const Bytes file = pattern(9000, 11);
    auto outgoing = watchFile("sleep.log", file);
    outgoing.fileType = 2;
    outgoing.description = "log";
    watch->sendFile(outgoing);
    const auto events = receiver.events();
    ASSERT_FALSE(events.empty());
    const auto* header = events.front().get_if<FileTransferReceiveEvent::HeaderReceived>();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->header.fileName, "sleep.log");
    EXPECT_EQ(header->header.fileLength, 9000);
    const auto* saved = events.back().get_if<FileTransferReceiveEvent::FileSaved>();
    ASSERT_TRUE(saved);
    std::ifstream in(saved->url, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), file);
    EXPECT_EQ(saved->url.filename(), "sleep.log");
    fs::remove_all(saved->url.parent_path());

    double last = 0;
    for (const auto& event : events) {
        if (const auto* p = event.get_if<FileTransferReceiveEvent::Progress>()) {
            EXPECT_GE(p->value, last);
            last = p->value;
        }
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_TRUE(test::eventually(*queue, [&] { return watch->phoneAnswers().size() == 4; }));
    EXPECT_EQ(hexes(watch->phoneAnswers()),
              (std::vector<std::string>{"B0 00 00 00", "B1 00 00 00", "B1 00 01 00", "B1 FF FF 03"}));
    service->cancel();
}

TEST_F(FileTransferEndToEnd, ADamagedFileFromTheWatchIsRefusedAndNothingIsSaved) {
    struct Case {
        const char* name;
        std::string fileName;
        bool corruptHeader;
        bool corruptFile;
        FileTransferError::Kind expected;
        std::string lastAnswer;
    };
    const Case cases[] = {
        {"header CRC", "a.bin", true, false, FileTransferError::Kind::headerCRCInvalid, "B0 00 00 02"},
        {"file CRC", "a.bin", false, true, FileTransferError::Kind::fileCRCInvalid, "B1 FF FF 04"},
        // Whole and intact, but its name cannot be a file of ours: the watch must not think it stored.
        {"unsavable name", "../a.bin", false, false, FileTransferError::Kind::fileSaveFailed, "B1 FF FF 04"}};
    auto service = session->makeFileTransferService();
    for (const auto& c : cases) {
        watch = sim::WearableFileTransfer::install(wearable);
        Receiver receiver(service);
        auto file = watchFile(c.fileName, pattern(300));
        file.corruptHeaderCrc = c.corruptHeader;
        file.corruptFileCrc = c.corruptFile;
        watch->sendFile(file);
        const auto events = receiver.events();
        ASSERT_FALSE(events.empty()) << c.name;
        const auto* failed = events.back().get_if<FileTransferReceiveEvent::Failed>();
        ASSERT_TRUE(failed) << c.name;
        try {
            std::rethrow_exception(failed->error);
        } catch (const FileTransferError& e) {
            EXPECT_EQ(e.kind(), c.expected) << c.name;
        }
        EXPECT_TRUE(test::eventually(*queue, [&] {
            const auto answers = watch->phoneAnswers();
            return !answers.empty() && hexString(answers.back()) == c.lastAnswer;
        })) << c.name;
        service->cancel();
    }
}

TEST_F(FileTransferEndToEnd, ALinkLostWhileReceivingEndsTheLoopWithoutASavedFile) {
    auto service = session->makeFileTransferService();
    Receiver receiver(service);
    auto file = watchFile("big.bin", pattern(12000));
    file.dropLinkAfterBlock = 1;
    watch->sendFile(file);
    const auto events = receiver.events();  // ends with the session's inbound streams
    for (const auto& event : events) EXPECT_FALSE(event.is<FileTransferReceiveEvent::FileSaved>());
    EXPECT_TRUE(events.front().is<FileTransferReceiveEvent::HeaderReceived>());
    EXPECT_FALSE(events.back().is<FileTransferReceiveEvent::Failed>());
}

}  // namespace
}  // namespace qzble
