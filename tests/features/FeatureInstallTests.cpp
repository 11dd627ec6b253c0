// Every feature install through a real transfer engine: the one request it builds, its task ID,
// and the engine's progress passed on unchanged up to its end.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "qzble/async/Clock.hpp"
#include "qzble/features/appmarket/AppMarketService.hpp"
#include "qzble/features/barrage/BarrageService.hpp"
#include "qzble/features/detail/FeatureInstall.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/features/ring/RingService.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using Kind = QZTransferKind;
using Route = QZTransferAdapterKind;

/// Records each request; reports half the bytes, then completes, or fails when told to.
class RecordingAdapter final : public TransferAdapter {
  public:
    explicit RecordingAdapter(Route kind) : kind_(kind) {}
    Route kind() const override { return kind_; }
    // Records the request under the lock, then writes the whole progress story into the stream
    // before returning it. That story is transferring at half the total (2048 of 4096), then
    // completed or, with fail set, a thrown failure. The progress lambda captures request by
    // reference, which holds because every use happens before transfer returns.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        const auto progress = [&](QZTransferState state, std::int64_t sent) {
            return QZTransferProgress{
                request.taskID, request.sessionID,  request.kind, request.adapter, state,
                sent,           request.totalBytes, std::nullopt};
        };
        out.yield(progress(QZTransferState::transferring, request.totalBytes / 2));
        if (fail)
            out.finishThrowing(QZBLEError::transferFailedMessage("device refused the file"));
        else
            out.yield(progress(QZTransferState::completed, request.totalBytes));
        return std::move(stream);
    }
    // Returns a copy under the lock, so the test can read while the engine's thread may still
    // append.
    std::vector<TransferRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool fail = false;

  private:
    Route kind_;
    mutable std::mutex mutex_;
    std::vector<TransferRequest> requests_;
};

// The request an install must hand the adapter. Only the task ID, kind, route and description vary
// by row; the path, 4096 bytes and session S1 match what every row passes.
TransferRequest expected(std::string taskID, Kind kind, Route route,
                         std::optional<std::string> description = {}) {
    return TransferRequest{std::move(taskID),
                           QZBLESessionID("S1"),
                           kind,
                           route,
                           "/data/file.bin",
                           4096,
                           std::nullopt,
                           std::move(description),
                           std::nullopt,
                           1,
                           true,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
}

// The time is written with the fewest digits that parse back to the same double and always with a
// fractional part: 0.1 stays 0.1 and whole seconds keep .0.
TEST(FeatureInstalls, TaskIDIsThePrefixAndTheShortestTimeThatReadsBack) {
    EXPECT_EQ(features::installTaskID("music-", 12.5), "music-12.5");
    EXPECT_EQ(features::installTaskID("app-", 1767225600.25), "app-1767225600.25");
    EXPECT_EQ(features::installTaskID("ring-", 0.1), "ring-0.1");
    EXPECT_EQ(features::installTaskID("barrage-", 1767225600.0), "barrage-1767225600.0");
    EXPECT_EQ(features::installTaskID("barrage-", 1700000000.0), "barrage-1700000000.0");
}

// Each row starts one install on siche, reads its progress to the end and compares the request the
// adapter received. It then runs the same install on fileTrans, which is set to fail.
TEST(FeatureInstalls, EachInstallBuildsItsRequestAndEndsWithTheEngine) {
    // The manual clock stands still through the test, so every install in one run gets the same
    // time in its task ID; ring and ring resource both expect "ring-1767225600.5".
    async::ManualClockScope clock;
    clock->advance(500ms);  // the wall clock reads 1767225600.5
    const std::string at = "1767225600.5";
    auto siche = std::make_shared<RecordingAdapter>(Route::siche);
    auto fileTrans = std::make_shared<RecordingAdapter>(Route::fileTrans);
    // Each adapter reports its own route, and the request must land on the adapter whose route the
    // caller passed.
    const auto engine =
        std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{siche, fileTrans},
                                         TransferEngine::Configuration::enabled());
    const QZBLESessionID session("S1");
    const RingService ring(nullptr, session, engine, {});
    const BarrageService barrage(nullptr, session, engine);
    const AppMarketService market(nullptr, session, engine);
    const MediaService media(nullptr, session, engine);
    const WechatReplyService reply(session, engine, std::make_shared<QZBLEEventStream>());
    using Start = std::function<async::AsyncThrowingStream<QZTransferProgress>(Route)>;
    struct Row {
        std::string name;
        Start start;
        TransferRequest request;
    };
    const std::string path = "/data/file.bin";
    const std::vector<Row> rows = {
        {"music", [&](Route r) { return media.installMusic(path, r, 4096); },
         expected("music-" + at, Kind::music, Route::siche)},
        {"ring", [&](Route r) { return ring.installRing(path, r, 4096); },
         expected("ring-" + at, Kind::ring, Route::siche)},
        {"ring resource", [&](Route r) { return ring.installRingResource(path, r, 4096); },
         expected("ring-" + at, Kind::ring, Route::siche)},
        {"barrage", [&](Route r) { return barrage.installBarrage(path, r, 4096); },
         expected("barrage-" + at, Kind::barrage, Route::siche)},
        {"app", [&](Route r) { return market.installApp(path, r, 4096); },
         expected("app-" + at, Kind::app, Route::siche)},
        {"quick-reply avatar", [&](Route r) { return reply.installAvatar(path, r, 4096); },
         expected("wechat-reply-" + at, Kind::genericFile, Route::siche, "wechat_reply_avatar")},
        {"quick-reply QR code", [&](Route r) { return reply.installQrCode(path, r, 4096); },
         expected("wechat-reply-" + at, Kind::genericFile, Route::siche, "wechat_reply_personal")},
        {"quick-reply emojis", [&](Route r) { return reply.installEmojis(path, r, 4096); },
         expected("wechat-reply-" + at, Kind::genericFile, Route::siche, "wechat_reply_emoji")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<QZTransferState> states;
        // queued and preparing come from the engine ahead of the adapter's two states, so four
        // states show the adapter's progress passed on unchanged.
        auto stream = row.start(Route::siche);
        while (auto progress = stream.next()) states.push_back(progress->state);
        EXPECT_EQ(states, (std::vector{QZTransferState::queued, QZTransferState::preparing,
                                       QZTransferState::transferring, QZTransferState::completed}));
        ASSERT_FALSE(siche->requests().empty());
        EXPECT_EQ(siche->requests().back(), row.request);

        // The route is the caller's; a failing route ends the same install with a failure.
        fileTrans->fail = true;
        auto failing = row.start(Route::fileTrans);
        std::optional<QZTransferState> last;
        // The failure may arrive as an error thrown from next; it is counted as the failed state,
        // the same as a failed progress.
        try {
            while (auto progress = failing.next()) last = progress->state;
        } catch (const QZBLEError&) {
            last = QZTransferState::failed;
        }
        EXPECT_EQ(last, QZTransferState::failed);
        ASSERT_FALSE(fileTrans->requests().empty());
        // The failing request reached the fileTrans adapter, so the route came from the caller and
        // not from the feature.
        EXPECT_EQ(fileTrans->requests().back().adapter, Route::fileTrans);
    }
}

}  // namespace
}  // namespace qzble
