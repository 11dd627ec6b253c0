/*
 * Drives the Nordic and Siche transfer adapters through a real TransferEngine, with each vendor
 * provider replaced by a script that plays fixed progress values and then finishes, throws or
 * stays open. runThroughEngine keeps every value past queued and preparing, plus the error that
 * ended the stream. The tests then compare the transferring (sent, total) pairs, the final state
 * and the error against case tables. The percent-based Nordic and Siche DFU providers share one
 * table, and the byte-based watchface route has its own. Cancellation is checked by dropping the
 * engine stream and waiting for the provider to see its termination.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/NordicDFUTransferProvider.hpp"
#include "qzble/transfer/QZNordicDFUTransferAdapter.hpp"
#include "qzble/transfer/QZSicheTransferAdapter.hpp"
#include "qzble/transfer/SicheDFUPlanner.hpp"
#include "qzble/transfer/SicheDFUTransferProvider.hpp"
#include "qzble/transfer/SicheWatchfaceTransferProvider.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using State = QZTransferState;
using Kind = QZTransferKind;

// Chooses how a ScriptedProvider ends its stream after the scripted values; never leaves it open,
// so only the consumer can end it.
enum class End { normal, error, never };

/// Plays scripted values, then ends normally, with an error, or never (keeping its producer until
/// the consumer terminates the stream). Records the requests and whether the stream was terminated.
template <class Request, class Value>
class ScriptedProvider {
  public:
    // Fed to the stream in order during play, before the chosen ending.
    std::vector<Value> values;
    End end = End::normal;

    // Builds a fresh stream on each call and records the request first, so it is kept even if the
    // adapter drops the stream at once. All values and the ending are fed within this call, before
    // the stream is returned.
    async::AsyncThrowingStream<Value> play(const Request& request) {
        auto [stream, feed] = async::AsyncThrowingStream<Value>::makeStream();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Installed before anything is fed; it sets the flag under the lock and wakes
        // waitUntilTerminated.
        feed.setOnTermination([this](async::StreamTermination) {
            std::lock_guard lock(mutex_);
            terminated_ = true;
            changed_.notify_all();
        });
        for (const auto& value : values) feed.yield(value);
        if (end == End::normal) feed.finish();
        if (end == End::error) feed.finishThrowing(std::runtime_error("sdk broke"));
        // Storing the continuation keeps the producer alive after play returns, so with End::never
        // the stream stays open until the consumer terminates it.
        if (end == End::never) {
            std::lock_guard lock(mutex_);
            open_ = feed;
        }
        // Structured bindings are not moved implicitly on return, hence the explicit std::move.
        return std::move(stream);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits with no timeout, so a stream that is never terminated leaves the test blocked here.
    // The flag is never reset, so each provider serves one cancellation.
    void waitUntilTerminated() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return terminated_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    // Set only for End::never.
    std::optional<typename async::AsyncThrowingStream<Value>::Continuation> open_;
    bool terminated_ = false;
};

// Each script joins one vendor provider interface to ScriptedProvider and forwards the provider
// call to play with the request unchanged.
class NordicScript final : public NordicDFUTransferProvider,
                           public ScriptedProvider<NordicDFUTransferRequest, NordicDFUTransferProgress> {
  public:
    async::AsyncThrowingStream<NordicDFUTransferProgress> startDFU(
        const NordicDFUTransferRequest& r) override {
        return play(r);
    }
};

class SicheDFUScript final : public SicheDFUTransferProvider,
                             public ScriptedProvider<SicheDFUTransferRequest, SicheDFUTransferProgress> {
  public:
    async::AsyncThrowingStream<SicheDFUTransferProgress> startDFU(const SicheDFUTransferRequest& r) override {
        return play(r);
    }
};

class WatchfaceScript final
    : public SicheWatchfaceTransferProvider,
      public ScriptedProvider<SicheWatchfaceTransferRequest, SicheWatchfaceTransferProgress> {
  public:
    async::AsyncThrowingStream<SicheWatchfaceTransferProgress> pushWatchface(
        const SicheWatchfaceTransferRequest& r) override {
        return play(r);
    }
};

/// Stands in for the block-protocol route; records what reached it.
class GenericRoute final : public TransferAdapter {
  public:
    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::siche; }
    // Records the requested kind and answers with one completed value, 7 of 7 bytes, under task ID
    // "generic". SicheRoutesEachKindAsItsTableSays checks that ID to see this stream was passed on
    // unwrapped.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        kinds.push_back(request.kind);
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        feed.yield(QZTransferProgress{"generic", request.sessionID, request.kind, request.adapter,
                                      State::completed, 7, 7, std::nullopt});
        feed.finish();
        return std::move(stream);
    }
    std::vector<Kind> kinds;
};

// Builds the request every test uses: task "ota-1" on session "S", varying only kind, adapter,
// path and total. "Watch" and 5 are what the Siche DFU test reads back as deviceName and
// deviceType.
TransferRequest request(Kind kind, QZTransferAdapterKind adapter, std::string path, std::int64_t totalBytes) {
    return TransferRequest{"ota-1",
                           QZBLESessionID{"S"},
                           kind,
                           adapter,
                           std::move(path),
                           totalBytes,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           1,
                           true,
                           std::nullopt,
                           std::string("Watch"),
                           std::int64_t{5}};
}

// What one engine run produced: the kept values in order and the error that ended the stream, if
// any.
struct Outcome {
    std::vector<QZTransferProgress> values;  // without queued and preparing
    std::optional<QZBLEError> error;
    // Collects the (sent, total) pairs of the transferring values only, the shape the case tables
    // compare against.
    std::vector<std::pair<std::int64_t, std::int64_t>> transferring() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& v : values) {
            if (v.state == State::transferring) out.emplace_back(v.sentBytes, v.totalBytes);
        }
        return out;
    }
    std::optional<State> last() const {
        // Nothing when no value was kept, as in the cases that deliver no progress.
        return values.empty() ? std::nullopt : std::optional(values.back().state);
    }
};

// Runs one request through an engine that holds only the given adapter, reading until the stream
// ends or throws. A QZBLEError is kept as is; any other exception becomes vendorFailed with an
// "other: " prefix, so a test can tell which kind arrived.
Outcome runThroughEngine(std::shared_ptr<TransferAdapter> adapter, const TransferRequest& r) {
    auto engine = std::make_shared<TransferEngine>(std::vector{std::move(adapter)},
                                                   TransferEngine::Configuration::enabled());
    Outcome out;
    auto stream = engine->start(r);
    try {
        while (auto value = stream.next()) {
            if (value->state != State::queued && value->state != State::preparing)
                out.values.push_back(*value);
        }
    } catch (const QZBLEError& error) {
        out.error = error;
    } catch (const std::exception& error) {
        out.error = QZBLEError::vendorFailed(std::string("other: ") + error.what());
    }
    return out;
}

/// Reads the engine's stream up to the first transferring value, then drops it.
template <class Provider>
void cancelAfterFirstValue(std::shared_ptr<TransferAdapter> adapter, const TransferRequest& r,
                           Provider& provider) {
    // The engine outlives the inner block, so the provider can only see termination from the
    // stream being dropped, not from the engine going away.
    auto engine = std::make_shared<TransferEngine>(std::vector{std::move(adapter)},
                                                   TransferEngine::Configuration::enabled());
    {
        // Leaving this block destroys the stream, which is how the consumer terminates it here.
        auto stream = engine->start(r);
        while (auto value = stream.next()) {
            if (value->state == State::transferring) break;
        }
    }
    // Returns only once the drop has reached the provider.
    provider.waitUntilTerminated();
}

class ScratchFiles : public ::testing::Test {
  protected:
    // Writes a small non-empty file, which the Nordic path check expects to accept as a regular
    // file.
    void SetUp() override {
        fs::create_directories(dir_);
        std::ofstream(file_) << "firmware";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A random UUID gives each test its own directory. dir_ is declared before file_, so it is
    // already set when file_ is built from it.
    fs::path dir_ = fs::temp_directory_path() / ("qzble-vendor-" + UUID::random().uuidString());
    fs::path file_ = dir_ / "firmware.zip";
};

struct PercentCase {
    const char* name;
    std::vector<std::int64_t> percents;
    End end;
    std::int64_t totalBytes;
    std::vector<std::pair<std::int64_t, std::int64_t>> transferring;
    bool completes;
};

// Sent bytes are percent × total / 100, rounded up and never below 0 or above the total. For
// example, 1 % of 150 is 1.5 → 2, 50 % of 1001 is 500.5 → 501, -5 % gives 0 and 250 % of 1000
// gives 1000. A run completes only if the last percent is at least 100, so 100 then 98 fails, and
// the negative-total case ends failed with 0 sent.
const PercentCase kPercentCases[] = {
    {"steps to 100", {0, 1, 100}, End::normal, 1000, {{0, 1000}, {10, 1000}, {1000, 1000}}, true},
    {"rounds up", {1}, End::normal, 150, {{2, 150}}, false},
    {"limits the percentage", {-5, 250}, End::normal, 1000, {{0, 1000}, {1000, 1000}}, true},
    {"the last percentage decides", {100, 98}, End::normal, 1000, {{1000, 1000}, {980, 1000}}, false},
    {"no value at all", {}, End::normal, 1000, {}, false},
    {"negative total", {50}, End::normal, -4, {{0, -4}}, false},
    {"odd total", {0, 50, 100}, End::normal, 1001, {{0, 1001}, {501, 1001}, {1001, 1001}}, true},
    {"above 100 completes", {50, 120}, End::normal, 1001, {{501, 1001}, {1001, 1001}}, true},
};

// Runs every shared case with a fresh provider and adapter. Failing cases, including the one with
// no values, must end in transferFailed with the adapter's own early-end message.
template <class Provider, class Make>
void checkPercentCases(Make makeAdapter, Kind kind, QZTransferAdapterKind adapterKind,
                       const std::string& path, const std::string& endedEarly) {
    for (const auto& c : kPercentCases) {
        auto provider = std::make_shared<Provider>();
        // {p} sets only the first member of each progress value.
        for (auto p : c.percents) provider->values.push_back({p});
        provider->end = c.end;
        const auto out =
            runThroughEngine(makeAdapter(provider), request(kind, adapterKind, path, c.totalBytes));
        EXPECT_EQ(out.transferring(), c.transferring) << c.name;
        if (c.completes) {
            EXPECT_EQ(out.error, std::nullopt) << c.name;
            ASSERT_EQ(out.last(), State::completed) << c.name;
            // A completed run must report the request total as its final sent bytes.
            EXPECT_EQ(out.values.back().sentBytes, c.totalBytes) << c.name;
        } else {
            EXPECT_EQ(out.last(), State::failed) << c.name;
            EXPECT_EQ(out.error, QZBLEError::transferFailed(endedEarly)) << c.name;
        }
    }
}

TEST_F(ScratchFiles, NordicAdapterMapsPercentagesToBytesAndNeedsAFinalHundred) {
    checkPercentCases<NordicScript>(
        [](std::shared_ptr<NordicScript> p) { return std::make_shared<QZNordicDFUTransferAdapter>(p); },
        Kind::ota, QZTransferAdapterKind::nordic, file_.string(),
        "nordic dfu provider ended before 100 percent");
}

// A provider failure after one value still leaves that value's pair and ends failed. The provider
// must see the session, the path and the device name taken from the TransferRequest.
TEST_F(ScratchFiles, NordicAdapterPassesTheRequestAndProviderErrorsOn) {
    auto provider = std::make_shared<NordicScript>();
    provider->values = {{40}};
    provider->end = End::error;
    const auto out = runThroughEngine(std::make_shared<QZNordicDFUTransferAdapter>(provider),
                                      request(Kind::ota, QZTransferAdapterKind::nordic, file_.string(), 100));
    EXPECT_EQ(out.transferring(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{40, 100}}));
    EXPECT_EQ(out.last(), State::failed);
    EXPECT_EQ(out.error, QZBLEError::vendorFailed("other: sdk broke"));
    EXPECT_EQ(
        provider->requests(),
        (std::vector{NordicDFUTransferRequest{QZBLESessionID{"S"}, file_.string(), std::string("Watch")}}));
}

// A directory and a missing path must both be refused, with the path in the message, before the
// provider is ever called.
TEST_F(ScratchFiles, NordicAdapterRefusesAPathThatIsNotARegularFile) {
    for (const auto& path : {dir_, dir_ / "missing.zip"}) {
        auto provider = std::make_shared<NordicScript>();
        const auto out =
            runThroughEngine(std::make_shared<QZNordicDFUTransferAdapter>(provider),
                             request(Kind::ota, QZTransferAdapterKind::nordic, path.string(), 100));
        EXPECT_TRUE(out.transferring().empty());
        EXPECT_EQ(out.error, QZBLEError::transferFailed("nordic dfu file does not exist: " + path.string()));
        EXPECT_TRUE(provider->requests().empty());
    }
}

// Covers three routes in turn: Nordic, Siche DFU with a directory path, and the Siche watchface
// route with a dial request. Each provider stays open and must see termination once the engine
// stream is dropped.
TEST_F(ScratchFiles, EndingTheEngineStreamStopsEveryProvider) {
    auto nordic = std::make_shared<NordicScript>();
    nordic->values = {{10}};
    nordic->end = End::never;
    cancelAfterFirstValue(std::make_shared<QZNordicDFUTransferAdapter>(nordic),
                          request(Kind::ota, QZTransferAdapterKind::nordic, file_.string(), 100), *nordic);

    auto dfu = std::make_shared<SicheDFUScript>();
    dfu->values = {{10}};
    dfu->end = End::never;
    // Only the third slot, the DFU provider, is filled; the generic route and watchface provider
    // slots are null.
    cancelAfterFirstValue(std::make_shared<QZSicheTransferAdapter>(nullptr, nullptr, dfu, "id", false),
                          request(Kind::ota, QZTransferAdapterKind::siche, dir_.string(), 100), *dfu);

    auto watchface = std::make_shared<WatchfaceScript>();
    watchface->values = {{10, 0}};
    watchface->end = End::never;
    cancelAfterFirstValue(std::make_shared<QZSicheTransferAdapter>(nullptr, watchface, nullptr, "id", false),
                          request(Kind::dial, QZTransferAdapterKind::siche, file_.string(), 100), *watchface);
}

// Siche DFU must map percents exactly as Nordic does; its path is the scratch directory, not the
// file.
TEST_F(ScratchFiles, SicheDFUMapsPercentagesLikeNordic) {
    checkPercentCases<SicheDFUScript>(
        [](std::shared_ptr<SicheDFUScript> p) {
            return std::make_shared<QZSicheTransferAdapter>(nullptr, nullptr, p, "id", false);
        },
        Kind::ota, QZTransferAdapterKind::siche, dir_.string(),
        "Siche DFU provider ended before 100 percent");
}

// A directory holding outcom_ota.bin must be described with that flag and a nand/normal plan, and
// a plain file path gets no package info. In both cases the identifier comes from the adapter, and
// the name and type come from the request.
TEST_F(ScratchFiles, SicheDFUDescribesThePackageWhenItCan) {
    std::ofstream(dir_ / "outcom_ota.bin") << "x";
    struct Case {
        fs::path path;
        bool described;
    };
    for (const auto& c : {Case{dir_, true}, Case{file_, false}}) {
        auto provider = std::make_shared<SicheDFUScript>();
        provider->values = {{100}};
        const auto out = runThroughEngine(
            std::make_shared<QZSicheTransferAdapter>(nullptr, nullptr, provider, "dev-1", false),
            request(Kind::ota, QZTransferAdapterKind::siche, c.path.string(), 10));
        EXPECT_EQ(out.last(), State::completed);
        const auto requests = provider->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& sent = requests[0];
        EXPECT_EQ(sent.deviceIdentifier, "dev-1");
        EXPECT_EQ(sent.path, c.path.string());
        EXPECT_EQ(sent.deviceName, "Watch");
        EXPECT_EQ(sent.deviceType, 5);
        ASSERT_EQ(sent.packageInfo.has_value(), c.described);
        if (c.described) {
            EXPECT_TRUE(sent.packageInfo->hasOutcomOta);
            EXPECT_EQ(sent.packageInfo->plan, (SicheDFUPlan{SicheDFUTarget::nand, SicheDFUMode::normal}));
        }
    }
}

// Kinds with a file type go to the watchface provider with that type, and only music asks for byte
// alignment. Kinds without one go to the generic route and never reach the watchface provider.
TEST_F(ScratchFiles, SicheRoutesEachKindAsItsTableSays) {
    struct Case {
        Kind kind;
        std::optional<std::int64_t> fileType;  // nothing: the generic route
        bool withByteAlign;
    };
    const Case cases[] = {
        {Kind::dial, 0, false},   {Kind::customDial, 3, false},   {Kind::music, 4, true},
        {Kind::app, 5, false},    {Kind::gallery, 3, false},      {Kind::avatar, 3, false},
        {Kind::ring, 3, false},   {Kind::navigation, {}, false},  {Kind::barrage, {}, false},
        {Kind::ebook, {}, false}, {Kind::genericFile, {}, false},
    };
    for (const auto& c : cases) {
        auto watchface = std::make_shared<WatchfaceScript>();
        watchface->values = {{100, 0}};
        auto generic = std::make_shared<GenericRoute>();
        auto adapter = std::make_shared<QZSicheTransferAdapter>(generic, watchface, nullptr, "dev-1",
                                                                [] { return true; });
        const auto out =
            runThroughEngine(adapter, request(c.kind, QZTransferAdapterKind::siche, file_.string(), 100));
        EXPECT_EQ(out.last(), State::completed) << static_cast<int>(c.kind);
        if (c.fileType) {
            const auto requests = watchface->requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0],
                      (SicheWatchfaceTransferRequest{QZBLESessionID{"S"}, std::string("dev-1"), *c.fileType,
                                                     file_.string(), 100, c.withByteAlign, true}));
            EXPECT_TRUE(generic->kinds.empty());
        } else {
            EXPECT_TRUE(watchface->requests().empty());
            EXPECT_EQ(generic->kinds, std::vector{c.kind});
            EXPECT_EQ(out.values.back().taskID, "generic");  // the generic stream is not wrapped
        }
    }
}

// Watchface progress is in bytes. A provider total of 0 falls back to the request's 1000, a
// non-zero one is used instead, and sent bytes stay between 0 and that total. A total once reached
// is not undone: 600 of 600 then -3 shows 0 of 1000 yet completes, while ending short fails.
TEST_F(ScratchFiles, SicheWatchfaceCountsBytesAgainstTheEffectiveTotal) {
    using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        std::vector<SicheWatchfaceTransferProgress> values;
        End end;
        Pairs transferring;
        std::optional<std::string> error;
    };
    // The early-end message every short run must fail with.
    const char* early = "Siche watchface provider ended before reaching total bytes";
    const Case cases[] = {
        {"reaches the request total",
         {{0, 0}, {500, 0}, {1000, 0}},
         End::normal,
         {{0, 1000}, {500, 1000}, {1000, 1000}},
         std::nullopt},
        {"stops short",
         {{0, 0}, {500, 0}, {999, 0}},
         End::normal,
         {{0, 1000}, {500, 1000}, {999, 1000}},
         early},
        {"provider total wins", {{300, 600}}, End::normal, {{300, 600}}, early},
        {"reached total is kept", {{600, 600}, {-3, 0}}, End::normal, {{600, 600}, {0, 1000}}, std::nullopt},
        {"over-delivery is limited", {{5000, 0}}, End::normal, {{1000, 1000}}, std::nullopt},
        {"nothing delivered", {}, End::normal, {}, early},
        {"provider fails", {{1000, 0}}, End::error, {{1000, 1000}}, "other: sdk broke"},
    };
    for (const auto& c : cases) {
        auto provider = std::make_shared<WatchfaceScript>();
        provider->values = c.values;
        provider->end = c.end;
        const auto out = runThroughEngine(
            std::make_shared<QZSicheTransferAdapter>(nullptr, provider, nullptr, std::nullopt, false),
            request(Kind::dial, QZTransferAdapterKind::siche, file_.string(), 1000));
        EXPECT_EQ(out.transferring(), c.transferring) << c.name;
        if (!c.error) {
            EXPECT_EQ(out.error, std::nullopt) << c.name;
            ASSERT_EQ(out.last(), State::completed) << c.name;
            EXPECT_EQ(out.values.back().totalBytes, 1000) << c.name;
        } else if (c.end == End::error) {
            EXPECT_EQ(out.error, QZBLEError::vendorFailed(*c.error)) << c.name;
        } else {
            EXPECT_EQ(out.error, QZBLEError::transferFailed(*c.error)) << c.name;
        }
    }
}

// With all three providers null, each route must fail with vendorFailed naming its missing
// provider before any transferring value. Navigation tests the generic route, music the watchface
// provider and ota the DFU provider.
TEST_F(ScratchFiles, SicheRouteWithoutItsProviderFailsBeforeAnyProgress) {
    struct Case {
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {Kind::navigation, "Siche generic file transfer adapter unavailable"},
        {Kind::music, "Siche watchface transfer provider unavailable"},
        {Kind::ota, "Siche DFU transfer provider unavailable"},
    };
    for (const auto& c : cases) {
        const auto out =
            runThroughEngine(std::make_shared<QZSicheTransferAdapter>(nullptr, nullptr, nullptr, "id", false),
                             request(c.kind, QZTransferAdapterKind::siche, file_.string(), 10));
        EXPECT_TRUE(out.transferring().empty()) << c.message;
        EXPECT_EQ(out.error, QZBLEError::vendorFailed(c.message));
    }
}

}  // namespace
}  // namespace qzble
