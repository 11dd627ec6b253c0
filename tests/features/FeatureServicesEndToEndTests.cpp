// The feature services driven through a connected session: the client connects to a virtual
// wearable on the simulated radio (real transport, handshake and session, manual clock), and each
// service call must reach the wearable as the frames its builder makes. None of these commands but
// the schedule's expects an answer, and the wearable gives none: such a call returns once written.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "features/BuilderTable.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/client/QZBLEClient.hpp"
#include "qzble/features/aigc/AIGCService.hpp"
#include "qzble/features/aigc/AiService.hpp"
#include "qzble/features/aimusic/AIMusicService.hpp"
#include "qzble/features/appmarket/AppMarketService.hpp"
#include "qzble/features/barrage/BarrageService.hpp"
#include "qzble/features/calltranslation/CallTranslationService.hpp"
#include "qzble/features/chatgpt/ChatGPTService.hpp"
#include "qzble/features/chatgpt/GPTService.hpp"
#include "qzble/features/extras/ExtrasService.hpp"
#include "qzble/features/islam/IslamService.hpp"
#include "qzble/features/islam/ReligionService.hpp"
#include "qzble/features/media/MediaService.hpp"
#include "qzble/features/music/MusicService.hpp"
#include "qzble/features/navigation/NavigationService.hpp"
#include "qzble/features/record/RecordService.hpp"
#include "qzble/features/ring/RingService.hpp"
#include "qzble/features/schedule/ScheduleService.hpp"
#include "qzble/features/translate/TranslateService.hpp"
#include "qzble/features/translate/VQTranslateService.hpp"
#include "qzble/features/wechatreply/WechatReplyService.hpp"
#include "qzble/link/QZRawDataHub.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/support/Calendar.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableFeatures.hpp"
#include "sim/WearableHandshake.hpp"

namespace qzble {
namespace {

using namespace std::chrono_literals;
using testing::hexFrame;
using testing::repeated;

const std::string kHan = "\xE4\xBD\xA0";

/// Threads of this process now.
std::size_t processThreadCount() {
    // Counts the entries of /proc/self/task, one per thread, so this works only where procfs
    // exists.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

/// The frames of the features under test: extended frames of their commands (the session's own
/// background queries use others).
bool isFeatureFrame(const Bytes& frame) {
    // Command bytes of the features tested here. The size above 4 is checked before frame[4], the
    // command byte of an EA frame, is read.
    static const std::set<std::uint8_t> commands = {0x05, 0x06, 0x09, 0x11, 0x16, 0x17, 0x36};
    return frame.size() > 4 && frame[0] == 0xEA && commands.contains(frame[4]);
}

// Runs call and returns the QZBLEError it throws, or nothing when it returns; exceptions of other
// types pass through.
template <class F>
std::optional<QZBLEError> errorOf(F&& call) {
    try {
        call();
    } catch (const QZBLEError& error) {
        return error;
    }
    return std::nullopt;
}

class FeatureServicesEndToEnd : public test::TransportTest {
  protected:
    // The wearable and its handshake and feature responders exist before discovery and connect, so
    // the handshake has an answering side. connect blocks on the manual clock, so it runs in a
    // task. Meanwhile this thread advances the clock 1 ms at a time, with a short real sleep for
    // the transport's threads, for up to 2000 steps.
    void SetUp() override {
        QZBLEConfig config;
        config.logger = logger;
        client = QZBLEClient::make(config, transport);
        sim::VirtualWearableConfig wearableConfig;
        // Adds the extra GATT service that the call-translation audio test subscribes to.
        wearableConfig.withCallTranslationService = true;
        // Updating its firmware: no post-connect sync runs, whose frames would land among the
        // ones these tests count.
        wearableConfig.info.functionControlFlags1 = 0x04;
        wearable = sim::VirtualWearable::make(simulatedRadio, wearableConfig);
        handshake = sim::WearableHandshake::install(wearable, {});
        features = sim::WearableFeatures::install(wearable);
        discoverWearable();
        auto c = client;
        QZBLEDevice device;
        device.id = wearable->identifier();
        device.name = "QZ Watch";
        device.mac = "C4:11:22:33:44:55";
        async::Task<std::shared_ptr<QZBLESession>> call([c, device] { return c->connect(device); });
        // The handshake drains for 30 ms on the manual clock.
        for (int i = 0; i < 2000 && !call.isFinished(); ++i) {
            clock->advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        session = call.value();
        ASSERT_TRUE(session);
    }

    void TearDown() override {
        // The check covers a set-up that failed before a client was made.
        if (client) client->close();
        test::TransportTest::TearDown();
    }

    // Scans with no timeout until the wearable's identifier appears, stops the scan, then reads
    // the stream to its end so no scan result is left pending when connect starts.
    void discoverWearable() {
        QZScanOptions options;
        options.timeout = std::nullopt;
        auto stream = transport->scan(options);
        while (auto found = stream.next())
            if (found->id == wearable->identifier()) break;
        transport->stopScan();
        while (stream.next()) {
        }
    }

    /// The feature frames the wearable received since the last call, as text.
    std::vector<std::string> takeFeatureFrames(std::size_t atLeast) {
        std::vector<std::string> out;
        test::eventually(*queue, [&] {
            out.clear();
            for (const auto& frame : wearable->receivedFrames())
                if (isFeatureFrame(frame.rawData)) out.push_back(hexString(frame.rawData));
            return out.size() >= atLeast;
        });
        wearable->clearReceived();
        return out;
    }

    std::shared_ptr<QZBLEClient> client;
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearableFeatures> features;
    std::shared_ptr<QZBLESession> session;
};

struct CallRow {
    std::string name;
    std::function<void(QZBLESession&)> call;
    std::vector<std::string> frames;
};

// Hex strings print readably on a mismatch and match the form takeFeatureFrames returns.
std::vector<std::string> hx(std::initializer_list<Bytes> frames) {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.push_back(hexString(frame));
    return out;
}

// Each row's frames must arrive exactly and in order, since takeFeatureFrames clears after each
// row. The to-do rows trace the flags. t29 and c299 stay under 30 and 300 units and send "00 1D
// 00" and "01 2B 00". 15 emoji are 60 bytes (3C) but 30 units, and 300 c's reach the limit, so
// both flags become 1. The length 0x158 is 13 head bytes plus 29, 3 and 299.
TEST_F(FeatureServicesEndToEnd, EveryServiceCallReachesTheWearable) {
    const auto tokyo = *TimeZone::named("Asia/Tokyo");
    const Calendar calendar(*TimeZone::named("UTC"));
    const auto emoji15 = repeated("\xF0\x9F\x98\x80", 15);  // 30 UTF-16 units
    const auto t29 = repeated("t", 29);
    // c299 and c300 sit on both sides of the 300-unit content threshold.
    const auto c299 = repeated("c", 299);
    const auto c300 = repeated("c", 300);
    const auto han85 = repeated(kHan, 85);  // 255 bytes
    // Value services built on the session's executor for one row, unlike the session's own
    // accessors such as s.gpt().
    const auto chat = [](QZBLESession& s) { return ChatGPTService(s.executor()); };
    const auto translate = [](QZBLESession& s) { return VQTranslateService(s.executor()); };
    const auto aigc = [](QZBLESession& s) { return AIGCService(s.executor()); };
    const auto islam = [](QZBLESession& s) { return IslamService(s.executor()); };
    const std::vector<CallRow> rows = {
        // ---- the session's chat assistant ----
        {"gpt clears the to-do list", [](QZBLESession& s) { s.gpt()->clearTodo(); },
         hx({hexFrame("EA 00 04 00 05 06 00")})},
        {"gpt to-do: 29-unit title, 299-unit content: flags 0",
         [&](QZBLESession& s) { s.gpt()->sendTodo(7, 1709590170.0, t29, c299, calendar, tokyo); },
         hx({hexFrame("EA 01 58 00 05 05 00 07 18 03 05 07 09 00 1D 00",
                      t29 + "\x01\x2B" + std::string(1, '\0') + c299)})},
        {"gpt to-do: 15 emoji are 30 units, 300-unit content: flags 1",
         [&](QZBLESession& s) { s.gpt()->sendTodo(7, 1709590170.0, emoji15, c300, calendar, tokyo); },
         hx({hexFrame("EA 01 78 00 05 05 00 07 18 03 05 07 09 00 3C 01", emoji15 + "\x01\x2C\x01" + c300)})},
        {"gpt question, result, template",
         [](QZBLESession& s) {
             // Each text is one unit, so every long-text flag here is 0.
             s.gpt()->sendQuestion(1, "q", 2, 0);
             s.gpt()->sendResult(1, "r", 2, 0);
             s.gpt()->sendTemplateQuestion(5, "t");
         },
         hx({hexFrame("EA 00 09 00 05 07 01 02 00 00 01 71"), hexFrame("EA 00 09 00 05 08 01 02 00 00 01 72"),
             hexFrame("EA 00 07 00 05 0C 01 05 00 74")})},
        {"chat service sends the caller's memorandum flags",
         [&](QZBLESession& s) {
             // The caller's false flag is sent even for a 100-unit title, where sendTodo above
             // derives its flags from the lengths.
             chat(s).sendMemorandum(1, repeated("t", 100), 1709590170.0, "", false, false, calendar, tokyo);
         },
         hx({hexFrame("EA 00 74 00 05 05 00 01 18 03 05 07 09 00 64 00",
                      repeated("t", 100) + std::string(3, '\0'))})},
        {"chat service, the rest of the set",
         [&](QZBLESession& s) {
             const auto c = chat(s);
             c.sendMessageCount(3);
             c.sendASR(1, "", true);
             c.sendAnswer(1, "a", false);
             c.sendEmptyMemorandum();
             c.sendAreaType(2);
             c.sendQuestion(0, "q", 0, 0);
             c.sendAnswerStreaming(1, "", false);
             c.sendResult(0, "", 0, 0);
             c.sendQAType(1, 2, "x");
             c.sendHealthQATitle(3, "h");
             c.sendTemplateQuestion(1, "t");
         },
         hx({hexFrame("EA 00 04 00 05 01 03"), hexFrame("EA 00 07 00 05 03 01 00 00 01"),
             hexFrame("EA 00 08 00 05 04 01 00 01 00 61"), hexFrame("EA 00 04 00 05 06 00"),
             hexFrame("EA 00 04 00 05 07 02"), hexFrame("EA 00 09 00 05 07 00 00 00 00 01 71"),
             hexFrame("EA 00 08 00 05 08 00 01 00 00 00"), hexFrame("EA 00 08 00 05 08 00 00 00 00 00"),
             hexFrame("EA 00 06 00 05 0A 01 02 78"), hexFrame("EA 00 07 00 05 0C 03 00 00 68"),
             hexFrame("EA 00 07 00 05 0C 01 01 00 74")})},
        // ---- translation ----
        {"translate service",
         [](QZBLESession& s) {
             s.translate()->sendPlayerEnd();
             // Each language is its id byte, its name and a comma: 01 65 6E 2C.
             s.translate()->sendSupportLanguage({{1, "en"}, {2, "zh"}});
             // 300 clamps to FF and -1 to 00; sendIsSupportPlay below likewise maps 1000 to FF and
             // -3 to 00.
             s.translate()->sendQuestionStreamResult(300, -1, 0, "hello");
             s.translate()->sendStreamResult(0, 0, 9, "x");
             s.translate()->sendIsSupportPlay(1000, true);
             s.translate()->sendIsSupportPlay(-3, false);
         },
         hx({hexFrame("EA 00 04 00 16 03 01"), hexFrame("EA 00 0B 00 16 01 01 65 6E 2C 02 7A 68 2C"),
             hexFrame("EA 00 0D 00 17 01 FF 00 00 00 05 68 65 6C 6C 6F"),
             hexFrame("EA 00 09 00 16 04 00 00 09 00 01 78"), hexFrame("EA 00 05 00 16 05 FF 01"),
             hexFrame("EA 00 05 00 16 05 00 00")})},
        {"translate value service",
         [&](QZBLESession& s) {
             const auto t = translate(s);
             t.sendLangTypes({4}, {"de"});
             t.sendTranslatedResult("ok", true, true, false);
             t.sendQuestionStreamResult(1, 1, 1, "");
             t.sendStreamResult(1, 1, 1, "");
             t.sendTTSEnd();
             t.sendTTSLangType(9, true);
         },
         hx({hexFrame("EA 00 07 00 16 01 04 64 65 2C"), hexFrame("EA 00 0A 00 16 04 01 01 00 00 02 6F 6B"),
             hexFrame("EA 00 08 00 17 01 01 01 01 00 00"), hexFrame("EA 00 08 00 16 04 01 01 01 00 00"),
             hexFrame("EA 00 04 00 16 03 01"), hexFrame("EA 00 05 00 16 05 09 01")})},
        // ---- navigation ----
        {"navigation service",
         [](QZBLESession& s) {
             const auto n = s.navigation();
             // Both queries produce the same frame, EA 00 03 00 09 01.
             n.queryDeviceType();
             n.checkDeviceStatus();
             // 300 clamps to FF; -1 for the direction below clamps to 00, and 90 degrees go as 5A.
             n.sendMapMode(300);
             n.sendNavigationAction(1, 2, 3, "Home");
             // The status text is cut to its first 8 bytes, "Central ", giving length 0x0E.
             n.sendMapNaviStatus(1, 2, "Central Station");
             n.sendNavigationData(4, true, "Left");
             n.sendMapNaviData(5, "Main Street");
             n.sendCompassOrientation(90);
             n.sendMapNaviDirection(-1);
             n.sendNaviTransferOverState(2);
             n.sendNaviState(1, 0, 3);
         },
         hx({hexFrame("EA 00 03 00 09 01"), hexFrame("EA 00 03 00 09 01"), hexFrame("EA 00 04 00 09 05 FF"),
             hexFrame("EA 00 0A 00 09 02 01 02 03", "Home"),
             hexFrame("EA 00 0E 00 09 02 01 02 01", "Central "), hexFrame("EA 00 09 00 09 03 04 01", "Left"),
             hexFrame("EA 00 10 00 09 03 05 00", "Main Street"), hexFrame("EA 00 04 00 09 04 5A"),
             hexFrame("EA 00 04 00 09 04 00"), hexFrame("EA 00 05 00 17 04 00 02"),
             hexFrame("EA 00 07 00 17 05 01 00 00 03")})},
        // ---- generated content ----
        {"ai service",
         [&](QZBLESession& s) {
             s.ai()->setForeground(true);
             s.ai()->setForeground(false);
             s.ai()->sendStyle("A");
             s.ai()->sendStyle("B", 0);
             s.ai()->sendCreateState(2);
             s.ai()->sendPictureState(2, 5);
             // 29 units send flag 00 and 30 units flag 01, the same 30-unit threshold as chat
             // questions.
             s.ai()->sendSpeakText(1, 2, t29);
             s.ai()->sendSpeakText(1, 2, t29 + "t");
         },
         hx({hexFrame("EA 00 04 00 11 03 01"), hexFrame("EA 00 04 00 11 03 00"),
             hexFrame("EA 00 05 00 11 04 01 41"), hexFrame("EA 00 05 00 11 04 00 42"),
             hexFrame("EA 00 04 00 11 05 02"), hexFrame("EA 00 05 00 11 06 02 05"),
             hexFrame("EA 00 25 00 11 02 01 02 00 00 1D", t29),
             hexFrame("EA 00 26 00 11 02 01 02 01 00 1E", t29 + "t")})},
        {"generated-content value service",
         [&](QZBLESession& s) {
             const auto g = aigc(s);
             g.sendContentResult(1, 3, 0, "c");
             g.syncForegroundStatus(1);
             g.syncStyle("s", 1);
             g.sendAIGCResult(0);
             g.sendAIGCTransferState(2, 0);
         },
         hx({hexFrame("EA 00 09 00 11 02 01 03 00 00 01 63"), hexFrame("EA 00 04 00 11 03 01"),
             hexFrame("EA 00 05 00 11 04 01 73"), hexFrame("EA 00 04 00 11 05 00"),
             hexFrame("EA 00 05 00 11 06 02 00")})},
        // ---- AI music ----
        {"ai music service",
         [](QZBLESession& s) {
             const auto m = s.aiMusic();
             // After a count byte 01, the id 258 goes as 01 02 and the name ends with '|' (7C).
             m.sendClassifyIDsNames({{258, "abc"}});
             m.sendPlayAudio(4, 1, 2, 513, "song");
             m.sendAudioInfo("info", 0, 1);
             m.sendAudioGPTResult(2, "x");
             m.syncSearchSwitch(true);
         },
         hx({hexFrame("EA 00 0A 00 05 0F 01 01 02 61 62 63 7C"),
             hexFrame("EA 00 0C 00 05 10 01 04 02 02 01", "song"),
             hexFrame("EA 00 0A 00 05 11 01 00 00", "info"), hexFrame("EA 00 06 00 05 12 02 00 00"),
             hexFrame("EA 00 04 00 05 13 01")})},
        // ---- recording stream text ----
        {"record service: one frame per piece",
         [](QZBLESession& s) {
             s.record().sendStreamText("part", RecordStreamResultType::success,
                                       RecordStreamSendStatus::sending, false);
             s.record().sendStreamText("", RecordStreamResultType::success, RecordStreamSendStatus::end,
                                       true);
         },
         hx({hexFrame("EA 00 0C 00 17 01 01 00 00 00 04", "part"),
             hexFrame("EA 00 08 00 17 01 01 01 01 00 00")})},
        // ---- religious practice ----
        {"religion service",
         [](QZBLESession& s) {
             const auto& r = s.religion();
             // Each time in minutes goes as hour and minute bytes: 300 is 05 00, 1439 is 17 3B and
             // 90 is 01 1E. The switches pack into one byte with bit i set for each nonzero
             // switch, so {0, 2, 0, 0, 1} gives 0x12.
             r->sendPrayTime({300, 720, 0, 1439, 90}, {0, 2, 0, 0, 1});
             r->getTasbih();
             // 292 goes as two bytes 01 24 and 5000000 as four bytes 00 4C 4B 40.
             r->sendKaaba(292, 5000000);
             r->sendKoranTitle("abc");
             r->sendKoran(2, 0x0102, 3, 5, 0, "x");
             r->sendScene(3, 1, {"a", "bc"});
             r->sendSceneTitle("ab");
             r->sendSceneContent(9, 2, 0x0102, 3, 0, 7, "x");
             r->sendKoranPlayState(2);
         },
         hx({hexFrame("EA 00 0F 00 06 01 05 00 0C 00 00 00 17 3B 01 1E 12 00"), hexFrame("EA 00 03 00 06 04"),
             hexFrame("EA 00 09 00 06 03 01 24 00 4C 4B 40"), hexFrame("EA 00 08 00 06 08 00 03 61 62 63"),
             hexFrame("EA 00 0C 00 06 07 02 01 02 03 01 00 00 01 78"),
             hexFrame("EA 00 0C 00 06 0A 03 01 00 01 61 00 02 62 63"),
             hexFrame("EA 00 07 00 06 0D 00 02 61 62"),
             hexFrame("EA 00 0D 00 06 0C 09 02 01 02 03 00 01 00 01 78"), hexFrame("EA 00 04 00 06 0F 02")})},
        {"religious-practice value service",
         [&](QZBLESession& s) {
             const auto i = islam(s);
             // The same packing from pairs: 60 to 64 minutes give 01 00 to 01 04, and true at
             // positions 0 and 4 gives 0x11.
             i.syncWorshipTimes({{60, true}, {61, false}, {62, false}, {63, false}, {64, true}}, 2);
             i.syncKaaba(1, 2);
             i.getRosaryCount();
             i.sendQuranContent("q", 1, 2, 3, false, true);
             i.sendQuranTitle("t");
             i.sendScenesTitles({}, 1, 0);
             i.sendPrayContent("p", 1, 2, 3, 4, true, false);
             i.sendPrayTitle("");
             i.sendQuranPlayback(1);
         },
         hx({hexFrame("EA 00 0F 00 06 01 01 00 01 01 01 02 01 03 01 04 11 02"),
             hexFrame("EA 00 09 00 06 03 00 01 00 00 00 02"), hexFrame("EA 00 03 00 06 04"),
             hexFrame("EA 00 0C 00 06 07 01 00 02 03 00 01 00 01 71"), hexFrame("EA 00 06 00 06 08 00 01 74"),
             hexFrame("EA 00 05 00 06 0A 01 00"), hexFrame("EA 00 0D 00 06 0C 01 02 00 03 04 01 00 00 01 70"),
             hexFrame("EA 00 05 00 06 0D 00 00"), hexFrame("EA 00 04 00 06 0F 01")})},
        // ---- schedules: each waits for the wearable's acknowledgement ----
        {"schedule create, update, delete",
         [&](QZBLESession& s) {
             // Each schedule frame carries its action (01 create, 02 update, 03 delete), an
             // eight-byte id, a four-byte time and a one-byte content length. That length byte is
             // why content stops at 255 bytes: han85 gives FF.
             s.schedule()->create({1, 0x01020304, ""});
             s.schedule()->update({1, 5, han85});
             s.schedule()->deleteEntry({1, 5, "x"});
         },
         hx({hexFrame("EA 00 11 00 36 01 01 00 00 00 00 00 00 00 01 01 02 03 04 00"),
             hexFrame("EA 01 10 00 36 01 02 00 00 00 00 00 00 00 01 00 00 00 05 FF", han85),
             hexFrame("EA 00 12 00 36 01 03 00 00 00 00 00 00 00 01 00 00 00 05 01 78")})},
    };
    // Drops whatever the connection wrote, so the first row sees only its own frames.
    wearable->clearReceived();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_THROW(row.call(*session));
        EXPECT_EQ(takeFeatureFrames(row.frames.size()), row.frames);
    }
}

TEST_F(FeatureServicesEndToEnd, ScheduleKeepsItemsOnTheWatchAndWaitsForItsAnswer) {
    const auto han85 = repeated(kHan, 85);
    // The simulated watch keeps its own item map, so the end state shows the calls applied in
    // order: item 2 created then deleted, item 1 updated.
    session->schedule()->create({1, 100, "Dentist"});
    session->schedule()->create({2, 200, han85});  // a 275-byte frame, written whole
    session->schedule()->update({1, 150, "Dentist, 2nd floor"});
    session->schedule()->deleteEntry({2, 200, ""});
    EXPECT_EQ(
        features->schedule(),
        (std::map<std::uint64_t, sim::WearableFeatures::ScheduleItem>{{1, {150, "Dentist, 2nd floor"}}}));

    // Content is counted in UTF-8 bytes: 86 characters of three bytes are 258, refused unsent.
    wearable->clearReceived();
    EXPECT_EQ(errorOf([&] {
                  session->schedule()->create({3, 0, han85 + kHan});
              }),
              QZBLEError::vendorFailedMessage("schedule content must not exceed 255 UTF-8 bytes"));

    // Without an answer the call fails with the command time-out after 5 s on the manual clock.
    wearable->neverAnswer(0xEA, 0x36);
    // The call blocks until its time-out, so it runs in a task while this thread drives the clock.
    async::Task<std::optional<QZBLEError>> call([s = session] {
        return errorOf([&] { s->schedule()->create({4, 0, ""}); });
    });
    // Waiting for the frame first ensures the command was written before the clock moves.
    ASSERT_TRUE(test::eventually(*queue, [&] { return wearable->receivedFrames(0xEA, 0x36).size() == 1; }));
    // Each step flushes pending work, moves the clock 5 s and waits up to one real second for the
    // task, at most four times.
    for (int step = 0; step < 4 && !call.isFinished(); ++step) {
        flush();
        clock->advance(5s);
        test::eventually(
            *queue, [&] { return call.isFinished(); }, std::chrono::seconds(1));
    }
    // The time-out error names the command byte 0x36.
    EXPECT_EQ(call.value(), QZBLEError::commandTimedOut(0x36));
}

TEST_F(FeatureServicesEndToEnd, DeviceRequestsReachTheHostAndCallsAfterTheEndFail) {
    auto events = session->events();
    wearable->sendFrame(hexFrame("EA 00 05 00 05 0C 09 04"));  // the user chose topic 4
    std::optional<ChatGPTEvent> chosen;
    // Other session events are skipped until the ChatGPT device event arrives.
    while (auto event = events.next()) {
        if (auto* device = event->get_if<QZBLEEvent::DeviceEvent>())
            if (auto* chatEvent = device->event.get_if<QZBLEDeviceEvent::ChatGPT>()) {
                chosen = chatEvent->event;
                break;
            }
    }
    EXPECT_EQ(chosen, ChatGPTEvent{ChatGPTEvent::QaSelectTopic{4}});

    // AI-music requests travel on the raw-data stream only; the host decodes them.
    wearable->sendFrame(hexFrame("EA 00 07 00 05 10 03 01 02 05"));
    std::vector<AIMusicEvent> music;
    // Raw frames that decode to no AI-music event are skipped; the assertion stops the loop if the
    // stream ends.
    while (music.empty()) {
        auto frame = session->rawDataStream()->stream().next();
        ASSERT_TRUE(frame);
        music = AIMusicCommandBuilder::parseResponse(*frame);
    }
    // Key 10 with 03, 01 02 and 05 decodes as PlayAudio{3, 258, 5}, the two bytes giving 258.
    EXPECT_EQ(music, (std::vector<AIMusicEvent>{AIMusicEvent{AIMusicEvent::PlayAudio{3, 258, 5}}}));

    // Once the session has ended its executor refuses every call, with nothing written.
    session->disconnect();
    // Clearing after the disconnect makes the last check cover only the three refused calls.
    wearable->clearReceived();
    EXPECT_EQ(errorOf([&] { session->gpt()->clearTodo(); }), QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(errorOf([&] {
                  session->schedule()->create({1, 0, ""});
              }),
              QZBLEError::disconnectedDuringCommand());
    EXPECT_EQ(errorOf([&] { session->aiMusic().syncSearchSwitch(true); }),
              QZBLEError::disconnectedDuringCommand());
    EXPECT_TRUE(wearable->receivedFrames().empty());
}

/// The extras frames: standard commands 9C, 87, C9, A7 and extended 0D, 13, 02, 0F, 14, 08, and
/// the short 0xAD start frame.
bool isExtrasItem(const Bytes& item) {
    static const std::set<std::uint8_t> standard = {0x9C, 0x87, 0xC9, 0xA7};
    static const std::set<std::uint8_t> extended = {0x0D, 0x13, 0x02, 0x0F, 0x14, 0x08};
    if (item.empty()) return false;
    if (item[0] == 0xAD) return true;
    if (item.size() < 5) return false;
    return (item[0] == 0xAB && standard.contains(item[4])) || (item[0] == 0xEA && extended.contains(item[4]));
}

TEST_F(FeatureServicesEndToEnd, ExtrasReachTheWearableAndWaitWhereTheyExpectAnAnswer) {
    const ExtrasService extras(session->executor());
    const Bytes market(100, 0x5A);  // a 106-byte frame, written whole
    const std::string longName = repeated("app-", 10);
    wearable->clearReceived();
    extras.setAppMarket(market);  // answered by the watch
    extras.setAppMarketSupportType(4);
    extras.marketInstall(-3, 300, 1);
    extras.getAppMarketType();  // answered
    extras.getAppList();
    extras.uninstallApp(longName);  // answered
    extras.queryWatchMemory(QZAvailableMemoryResource::aiAlbum);
    extras.nfcTransferStatus(3, true);
    extras.getDeviceSize();  // answered by the watch's system answers
    extras.setScreensaverStyle(1, 2, 10, 20, 30);
    extras.setScreensaverExtensionType(6);
    extras.setCustomDialStyle(1, 2, 3, 4, 5, 6);
    extras.setWallpaperDial(3, true);
    extras.setHighSpeedMode(true);
    extras.getPhoneMTU(false);  // answered by the watch's system answers

    std::vector<std::string> items;
    // 15 is one item per call above, expected in call order.
    ASSERT_TRUE(test::eventually(*queue, [&] {
        items.clear();
        for (const auto& item : wearable->receivedData())
            if (isExtrasItem(item)) items.push_back(hexString(item));
        return items.size() >= 15;
    }));
    // The market frame's length 0x67 is FF, C9, 02 and 100 bytes; the uninstall frame's 0x2B is 3
    // plus the 40-byte name.
    EXPECT_EQ(items,
              hx({hexFrame("AB 00 67 FF C9 02", std::string(100, 'Z')), hexFrame("AB 00 05 FF C9 00 00 04"),
                  hexFrame("AB 00 05 FF C9 00 FF 01"), hexFrame("AB 00 04 FF C9 03 00"),
                  hexFrame("EA 00 03 00 13 01"), hexFrame("EA 00 2B 00 13 02", longName),
                  hexFrame("EA 00 05 00 02 03 01 12"), hexFrame("EA 00 06 00 0F 01 00 03 00"),
                  hexFrame("EA 00 03 00 14 01"), hexFrame("AB 00 07 FF 9C 0A 14 1E 01 02"),
                  hexFrame("EA 00 04 00 08 00 06"), hexFrame("EA 00 09 00 0D 01 01 02 03 04 05 06"),
                  hexFrame("EA 00 06 00 0F 01 00 03 01"), hexFrame("AB 00 04 FF 87 80 01"),
                  hexFrame("AB 00 04 FF A7 80 00")}));
    EXPECT_EQ(features->marketData(), std::vector<Bytes>{market});
    EXPECT_EQ(features->uninstalledApps(), std::vector<std::string>{longName});

    // The 0xAD start frame waits for the watch: a short answer ends it; without one it times out.
    wearable->clearReceived();
    // Runs in a task because the start frame blocks until the watch answers; the service is
    // captured by copy.
    async::Task<std::optional<QZBLEError>> answered(
        [extras] { return errorOf([&] { extras.startScreensaver(1, 2, 3, 4, true); }); });
    ASSERT_TRUE(test::eventually(*queue, [&] { return !wearable->receivedData().empty(); }));
    EXPECT_EQ(hexString(wearable->receivedData().front()),
              hx({hexFrame("AD 00 01 00 02 00 03 01 00 00 00 04")})[0]);
    // Still waiting: the frame is written but not yet answered.
    EXPECT_FALSE(answered.isFinished());
    // The two-byte notification AD 00 is the short answer that ends the wait with no error.
    wearable->sendNotification(Bytes{0xAD, 0x00});
    EXPECT_EQ(answered.value(), std::nullopt);

    wearable->clearReceived();
    async::Task<std::optional<QZBLEError>> unanswered([extras] {
        return errorOf([&] { extras.startSicheCustomDialTransfer(70000, -1, 0x1234, 300, -5); });
    });
    ASSERT_TRUE(test::eventually(*queue, [&] { return !wearable->receivedData().empty(); }));
    EXPECT_EQ(hexString(wearable->receivedData().front()),
              hx({hexFrame("AD FF 70 00 00 12 34 FF 00 00 00 00")})[0]);
    // The same clock drive as the schedule time-out: flush, 5 s, up to a real second's wait, at
    // most four times.
    for (int step = 0; step < 4 && !unanswered.isFinished(); ++step) {
        flush();
        clock->advance(5s);
        test::eventually(
            *queue, [&] { return unanswered.isFinished(); }, std::chrono::seconds(1));
    }
    const auto timedOut = unanswered.value();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind(), QZBLEError::Kind::commandTimedOut);

    // An argument the builder refuses fails with the library's error, before anything is sent.
    wearable->clearReceived();
    // The builder's refusal of 256 reaches the caller as a QZBLEError of kind
    // protocolInvalidMessage.
    EXPECT_EQ(errorOf([&] { extras.setAppMarketSupportType(256); })->kind(),
              QZBLEError::Kind::protocolInvalidMessage);
    // Flushing first lets any queued write land before the check.
    flush();
    EXPECT_TRUE(wearable->receivedData().empty());
}

/// Frames of the ring-tone, barrage, music, app-list and market commands, as text.
std::vector<std::string> secondHalfFrames(const std::vector<BLEFrame>& frames) {
    // Extended command bytes of ring, barrage, media, app list and call translation, plus the
    // legacy C9 market command.
    static const std::set<std::uint8_t> extended = {0x10, 0x13, 0x18, 0x21, 0x42};
    std::vector<std::string> out;
    for (const auto& frame : frames) {
        const auto& raw = frame.rawData;
        if (raw.size() < 5) continue;
        if ((raw[0] == 0xEA && extended.contains(raw[4])) || (raw[0] == 0xAB && raw[4] == 0xC9))
            out.push_back(hexString(raw));
    }
    return out;
}

TEST_F(FeatureServicesEndToEnd, RingBarrageMusicAndAppMarketReachTheWearable) {
    wearable->clearReceived();
    const auto& s = *session;
    s.ring()->sendRingList(1, {{5, "Bell"}});
    s.ring()->sendRingList(
        0, std::vector<CustomRingListItem>(3, {0x01020304, "Chimes"}));  // 38 bytes, packetized
    s.ring()->sendPlayStatus(1, 2, 258);
    s.ring()->sendRingState(1, 0, 3, 5);
    s.ring()->queryCurrentRing();
    s.barrage()->sendBarrageInfo({1, 1, 1, 1, 1, 1, 1, 1, 258, 1, "ab", 1});
    s.barrage()->sendTransferState(1, 300);
    s.media()->getLocalMusicList();
    s.media()->sendLocalMusicState(2, 1);
    MusicService(s.executor()).sendTransportStatus(1, 0);
    s.appMarket()->getInstalledApps();
    s.appMarket()->sendInstallState(7, 1, 0);
    s.appMarket()->uninstallApp("Weather");  // waits for the wearable's answer
    s.callTranslation()->openTranslation();
    s.callTranslation()->closeAudioChannel();
    const auto item = hexFrame("01 02 03 04", "Chimes");
    // Three items of a 4-byte id plus "Chimes" are 30 bytes. Five more bytes after the length give
    // 0x23, and the frame is 38 bytes in all, compared as one frame.
    Bytes threeItems = hexFrame("EA 00 23 00 18 01 03 00");
    for (int i = 0; i < 3; ++i) threeItems.insert(threeItems.end(), item.begin(), item.end());
    // sendPlayStatus writes 258 as four bytes 00 00 01 02, and sendTransferState clamps 300 to FF.
    const std::vector<std::string> expected = hx({
        hexFrame("EA 00 0D 00 18 01 01 01 00 00 00 05", "Bell"),
        threeItems,
        hexFrame("EA 00 09 00 18 02 01 02 00 00 01 02"),
        hexFrame("EA 00 0A 00 18 04 01 00 03 00 00 00 05"),
        hexFrame("EA 00 03 00 18 05"),
        hexFrame("EA 00 13 00 21 01 01 01 01 01 01 01 01 01 01 02 01 00 13 01 61 62"),
        hexFrame("EA 00 05 00 21 02 01 FF"),
        hexFrame("EA 00 03 00 10 01"),
        hexFrame("EA 00 05 00 10 02 02 01"),
        hexFrame("EA 00 05 00 10 02 01 00"),
        hexFrame("EA 00 03 00 13 01"),
        hexFrame("AB 00 05 FF C9 07 01 00"),
        hexFrame("EA 00 0A 00 13 02", "Weather"),
        hexFrame("EA 00 04 00 42 01 01"),
        hexFrame("EA 00 04 00 42 02 00"),
    });
    std::vector<std::string> received;
    test::eventually(*queue, [&] {
        received = secondHalfFrames(wearable->receivedFrames());
        return received.size() >= expected.size();
    });
    EXPECT_EQ(received, expected);
    EXPECT_EQ(features->uninstalledApps(), std::vector<std::string>{"Weather"});

    // A list the count byte cannot hold is refused before anything is sent.
    wearable->clearReceived();
    // 256 items overflow the one-byte count.
    EXPECT_EQ(errorOf([&] { s.ring()->sendRingList(0, std::vector<CustomRingListItem>(256)); })->kind(),
              QZBLEError::Kind::protocolInvalidMessage);

    // Uninstalling waits for the device's answer: without one it fails with the command time-out.
    wearable->neverAnswer(0xEA, 0x13);
    async::Task<std::optional<QZBLEError>> unanswered(
        [market = s.appMarket()] { return errorOf([&] { market->uninstallApp("Maps"); }); });
    ASSERT_TRUE(test::eventually(*queue, [&] { return wearable->receivedFrames(0xEA, 0x13).size() == 1; }));
    for (int step = 0; step < 4 && !unanswered.isFinished(); ++step) {
        flush();
        clock->advance(5s);
        test::eventually(
            *queue, [&] { return unanswered.isFinished(); }, std::chrono::seconds(1));
    }
    const auto timedOut = unanswered.value();
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind(), QZBLEError::Kind::commandTimedOut);
    // The request was written once and not repeated while it went unanswered.
    EXPECT_EQ(secondHalfFrames(wearable->receivedFrames()), hx({hexFrame("EA 00 07 00 13 02", "Maps")}));
}

TEST_F(FeatureServicesEndToEnd, MediaControlIsAnsweredAndReportedThroughTheSession) {
    const auto media = session->media();
    const auto answer = media->setVideoRecording(true, 5);
    EXPECT_EQ(answer.type, QZMediaControlType::video);
    EXPECT_EQ(answer.result, QZMediaControlResult::success);
    // The state is updated apart from the answer, so it is polled.
    EXPECT_TRUE(test::eventually(*queue, [&] { return media->controlState().videoRecording == true; }));
    EXPECT_EQ(media->takePhoto(5).type, QZMediaControlType::photo);
    EXPECT_EQ(hexString(wearable->receivedFrames(0xEA, 0x34).front().rawData), "EA 00 05 00 34 11 01 01");

    // Unanswered, the request times out on the manual clock and its kind stays owed.
    wearable->neverAnswer(0xEA, 0x34);
    async::Task<std::optional<QZBLEError>> unanswered(
        [media] { return errorOf([&] { media->setAudioRecording(true, 2); }); });
    // Three 0x34 frames are the video request, the photo request and this audio request; the clock
    // then moves 2 s a step.
    ASSERT_TRUE(test::eventually(*queue, [&] { return wearable->receivedFrames(0xEA, 0x34).size() == 3; }));
    for (int step = 0; step < 4 && !unanswered.isFinished(); ++step) {
        flush();
        clock->advance(2s);
        test::eventually(
            *queue, [&] { return unanswered.isFinished(); }, std::chrono::seconds(1));
    }
    EXPECT_EQ(unanswered.value(), QZBLEError::commandTimeoutMessage("media control command timed out"));
    // After the time-out the audio start stays unresolved, so the same request is refused.
    EXPECT_EQ(errorOf([&] { media->setAudioRecording(true, 2); }),
              QZBLEError::previousRequestUnresolved(QZMediaControlType::audio, QZMediaControlAction::start));

    // The session's end ends the state stream and every later request.
    auto states = media->controlStateUpdates();
    // The stream starts with the current state: video recording on, the other field unset.
    EXPECT_EQ(states.next(), (QZMediaControlState{true, std::nullopt}));
    client->close();
    // Closing the client yields a reset state and then ends the stream.
    EXPECT_EQ(states.next(), QZMediaControlState{});
    EXPECT_EQ(states.next(), std::nullopt);
    EXPECT_EQ(errorOf([&] { media->takePhoto(5); }),
              QZBLEError::writeFailedMessage("media control session disconnected"));
}

TEST_F(FeatureServicesEndToEnd, CallTranslationStreamsAudioOverTheExtraService) {
    const auto service = session->callTranslation();
    auto events = service->events();
    const CallTranslationGATTProfile profile{std::string(CallTranslationGATTProfile::defaultServiceUUID),
                                             std::string(CallTranslationGATTProfile::defaultWriteUUID),
                                             std::string(CallTranslationGATTProfile::defaultNotifyUUID)};
    service->openAudioChannel();
    auto frames = service->audioFrames(profile);
    const platform::BluetoothUUID notify(std::string(CallTranslationGATTProfile::defaultNotifyUUID));
    ASSERT_TRUE(test::eventually(*queue, [&] { return wearable->peripheral()->isSubscribed(notify); }));
    flush();

    // Each half gets recognisable bytes, near 00 to 4F and far 80 to CF, so a swap or shift would
    // show.
    Bytes nearOpus(80), farOpus(80);
    for (std::size_t i = 0; i < 80; ++i)
        nearOpus[i] = static_cast<std::uint8_t>(i), farOpus[i] = static_cast<std::uint8_t>(0x80 + i);
    // AA BB CC, 80 near-end bytes, BB CC DD, then 80 far-end bytes; the frame must come back as
    // the two 80-byte halves.
    Bytes packet = {0xAA, 0xBB, 0xCC};
    packet.reserve(packet.size() + nearOpus.size() + 3 + farOpus.size());
    packet.insert(packet.end(), nearOpus.begin(), nearOpus.end());
    packet.insert(packet.end(), {0xBB, 0xCC, 0xDD});
    packet.insert(packet.end(), farOpus.begin(), farOpus.end());
    // The stream starts listening only after its preparation returns, a moment the device cannot
    // see: packets sent before it are dropped by design, so the device repeats its packet until
    // one is heard.
    std::optional<CallTranslationAudioFrame> frame;
    std::atomic<bool> heard{false};
    // The reader blocks on next in its own thread while this one keeps sending.
    std::thread reader([&] {
        frame = frames.next();
        heard = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!heard && std::chrono::steady_clock::now() < until) {
        wearable->sendCallTranslationAudio(packet);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // If nothing was heard within 10 s, cancel ends the stream so the join does not hang.
    if (!heard) frames.cancel();
    reader.join();
    EXPECT_EQ(frame, (CallTranslationAudioFrame{nearOpus, farOpus}));

    // The device's answer on the command channel reaches the session's event streams.
    wearable->sendFrame(hexFrame("EA 00 04 00 42 01 02"));
    EXPECT_EQ(events.next(), CallTranslationDeviceEvent{CallTranslationDeviceEvent::BtNotConnected{}});
    EXPECT_EQ(hexString(wearable->receivedFrames(0xEA, 0x42).front().rawData), "EA 00 04 00 42 02 01");
}

TEST_F(FeatureServicesEndToEnd, FeatureEventStreamsOfAnIdleSessionHoldNoThread) {
    // Pooled workers only leave while this runs (after half a second idle), so an open stream
    // that held a thread would show as one more.
    const auto before = processThreadCount();
    std::vector<async::AsyncStream<QZWechatReplyEvent>> replies;
    std::vector<async::AsyncStream<CallTranslationDeviceEvent>> translations;
    for (int i = 0; i < 8; ++i) {
        replies.push_back(session->wechatReply()->events());
        translations.push_back(session->callTranslation()->events());
    }
    // At most, not equal: pooled workers may leave while this runs, but opening the streams must
    // add none.
    EXPECT_LE(processThreadCount(), before);

    // Every one of them is live: the wearable's request and answer reach each.
    wearable->sendFrame(hexFrame("EA 00 0C 00 35 02 01 02 68 69 00 03 61 62 63"));
    wearable->sendFrame(hexFrame("EA 00 04 00 42 01 02"));
    const QZWechatReplyEvent request{QZWechatReplyEvent::ReplyRequested{"hi", "abc", 1}};
    for (auto& stream : replies) EXPECT_EQ(stream.next(), request);
    for (auto& stream : translations)
        EXPECT_EQ(stream.next(), CallTranslationDeviceEvent{CallTranslationDeviceEvent::BtNotConnected{}});
}

}  // namespace
}  // namespace qzble
