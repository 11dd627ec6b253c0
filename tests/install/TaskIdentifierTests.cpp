// The identifiers every install route gives its job, and what the engine does with two jobs that
// share one (two starts within one clock tick).

#include <functional>
#include <mutex>

#include "install/InstallTestDoubles.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/install/DialService.hpp"
#include "qzble/install/EbookService.hpp"
#include "qzble/install/GalleryService.hpp"
#include "qzble/install/QZOTAService.hpp"
#include "qzble/install/TransferService.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble::installtest {
namespace {

using namespace std::chrono_literals;
using settingstest::RecordingExecutor;
using A = QZTransferAdapterKind;
using Start = std::function<async::AsyncThrowingStream<QZTransferProgress>()>;

// The manual clock starts at 1,700,000,000 s after the epoch. Each route runs twice: once on the
// whole second, expecting the suffix "1700000000.0", and once 750 ms later, expecting
// "1700000000.75". So a zero fraction keeps one digit and a non-zero one keeps only its needed
// digits.
TEST(InstallTaskIdentifiers, EveryRouteWritesTheInstantAsShortestPositionalSeconds) {
    async::ManualClockScope clock{std::chrono::system_clock::time_point(1'700'000'000s)};
    std::vector<std::shared_ptr<ScriptedAdapter>> adapters;
    std::vector<std::shared_ptr<TransferAdapter>> routes;
    // Each kind gets its own ScriptedAdapter, so whatever kind a service routes to, the engine
    // finds an adapter. Each adapter is kept twice: once as a ScriptedAdapter and once as the
    // TransferAdapter the engine takes.
    for (auto kind : {A::raw, A::zk, A::fileTrans, A::ftp, A::siche}) {
        adapters.push_back(std::make_shared<ScriptedAdapter>(kind));
        routes.push_back(adapters.back());
    }
    const auto engine = std::make_shared<TransferEngine>(routes, TransferEngine::Configuration::enabled());
    const QZBLESessionID session("s");
    const auto executor = std::make_shared<RecordingExecutor>();
    const DialService dial(session, engine, executor, nullptr, nullptr, nullptr, ExtrasCommandBuilder{});
    const EbookService ebook(session, engine, executor);
    const GalleryService gallery(executor, session, engine);
    const TransferService transfer(executor, session, engine);
    const auto ota = std::make_shared<QZOTAService>(nullptr, executor, nullptr, session, engine, nullptr,
                                                    nullptr, nullptr, nullptr, SessionFeatureConfiguration{});
    const MediaService media(nullptr, session, engine);
    // Each row pairs the identifier prefix expected with a lambda that starts a new job. Both dial
    // calls expect "dial-", while the Zhongke calls on the dial and gallery services carry their
    // own prefixes.
    const std::vector<std::pair<std::string, Start>> rows = {
        {"dial-", [&] { return dial.install("/f", A::raw, 10, "face"); }},
        {"dial-", [&] { return dial.installMarketDial("/f", QZDialPackageType::bin, 10, "market"); }},
        {"zhongke-file-",
         [&] { return dial.installZhongke568x569xFile("/f", 10, QZTransferKind::music, "s"); }},
        {"ebook-", [&] { return ebook.install("/f", A::fileTrans, 10); }},
        {"gallery-", [&] { return gallery.sendImage("/f", A::ftp, 10, std::nullopt); }},
        {"zhongke-gallery-", [&] { return gallery.sendZhongkeImage("/f", 10); }},
        {"genericFile-",
         [&] { return transfer.sendFile("/f", QZTransferKind::genericFile, A::ftp, 10, {}); }},
        {"ota-", [&] { return ota->update("/f", A::siche, 10); }},
        {"music-", [&] { return media.installMusic("/f", A::siche, 10); }},
    };
    // Advances add up: 0 ns leaves the clock at 1,700,000,000.0, and the following 750 ms moves it
    // to 1,700,000,000.75, the second string.
    for (const auto& [at, fraction] : std::vector<std::pair<std::string, std::chrono::nanoseconds>>{
             {"1700000000.0", 0ns}, {"1700000000.75", 750ms}}) {
        clock->advance(fraction);
        for (const auto& [prefix, start] : rows) {
            // drain runs the stream to its end, so each job has finished before the next row
            // starts.
            auto outcome = drain(start());
            ASSERT_FALSE(outcome.error) << prefix << outcome.message();
            ASSERT_FALSE(outcome.values.empty()) << prefix;
            // The identifier is checked on the last progress value, e.g. "ota-" + "1700000000.75"
            // gives "ota-1700000000.75".
            EXPECT_EQ(outcome.values.back().taskID, prefix + at);
        }
    }
}

/// A route whose transfers end only when the test says so.
class HeldAdapter final : public TransferAdapter {
  public:
    QZTransferAdapterKind kind() const override { return A::ftp; }
    // The request and its continuation are stored under the lock, then waiters are woken. The
    // returned stream gets nothing until complete is called for that entry.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        std::lock_guard lock(mutex_);
        held_.emplace_back(request, out);
        changed_.notify_all();
        return std::move(stream);
    }
    // Blocks until at least count transfers have reached the adapter, so the test only completes
    // jobs the engine has already handed over.
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_.size() >= count; });
    }
    // Indexes follow the order of transfer calls and entries are never removed, so index 0 is the
    // first job. The pair is copied out under the lock and delivered after it is released, so the
    // lock is not held while values are yielded. One completed value is sent, giving the request's
    // totalBytes for both byte counts.
    void complete(std::size_t index) {
        std::pair<TransferRequest, async::AsyncThrowingStream<QZTransferProgress>::Continuation> job = [&] {
            std::lock_guard lock(mutex_);
            return held_.at(index);
        }();
        const auto& r = job.first;
        (void)job.second.yield({r.taskID, r.sessionID, r.kind, r.adapter, QZTransferState::completed,
                                r.totalBytes, r.totalBytes, std::nullopt});
        job.second.finish();
    }

  private:
    // Guards held_ between the engine's transfer calls and the test's waitFor and complete calls.
    std::mutex mutex_;
    // Signalled on each new held transfer, and waited on in waitFor.
    std::condition_variable changed_;
    std::vector<std::pair<TransferRequest, async::AsyncThrowingStream<QZTransferProgress>::Continuation>>
        held_;
};

TEST(InstallTaskIdentifiers, JobsSharingAnIdentifierNeitherEndNorHideEachOther) {
    async::ManualClockScope clock;  // time stands still: both jobs get the same identifier
    const auto adapter = std::make_shared<HeldAdapter>();
    const auto engine = std::make_shared<TransferEngine>(
        std::vector<std::shared_ptr<TransferAdapter>>{adapter}, TransferEngine::Configuration::enabled());
    const TransferService service(nullptr, QZBLESessionID("s"), engine);
    // With the clock frozen, both jobs start at the same instant and get the same identifier. Only
    // their sizes, 100 and 200, tell them apart in the results.
    auto first = service.sendFile("/a", QZTransferKind::genericFile, A::ftp, 100, {});
    auto second = service.sendFile("/b", QZTransferKind::genericFile, A::ftp, 200, {});
    // Both requests must be held before either is completed, or complete(1) could find no second
    // entry.
    adapter->waitFor(2);

    // The second job ends first; the first neither sees its end nor ends with it.
    adapter->complete(1);
    const auto secondOutcome = drain(second);
    ASSERT_FALSE(secondOutcome.error) << secondOutcome.message();
    // Three values, the last being the adapter's completed value with the second job's 200 bytes.
    ASSERT_EQ(secondOutcome.values.size(), 3u);
    EXPECT_EQ(secondOutcome.values.back().state, QZTransferState::completed);
    EXPECT_EQ(secondOutcome.values.back().totalBytes, 200);
    // next() takes the first job's queued and preparing values, showing it has not ended with the
    // second. Only its completion is left for drain below.
    EXPECT_EQ(first.next()->state, QZTransferState::queued);
    EXPECT_EQ(first.next()->state, QZTransferState::preparing);
    EXPECT_EQ(secondOutcome.values.front().taskID, secondOutcome.values.back().taskID);

    adapter->complete(0);
    const auto firstOutcome = drain(first);
    ASSERT_FALSE(firstOutcome.error) << firstOutcome.message();
    // Just one value remains, because the two next() calls above already took queued and
    // preparing.
    ASSERT_EQ(firstOutcome.values.size(), 1u);
    EXPECT_EQ(firstOutcome.values[0].state, QZTransferState::completed);
    EXPECT_EQ(firstOutcome.values[0].totalBytes, 100);
    // Both jobs really shared one identifier, so the separate endings above did not come from
    // distinct identifiers.
    EXPECT_EQ(firstOutcome.values[0].taskID, secondOutcome.values[0].taskID);
}

}  // namespace
}  // namespace qzble::installtest
