// The contact frames and the settings service's contact list.

#include <gtest/gtest.h>

#include <functional>

#include "qzble/services/settings/ContactSettings.hpp"
#include "qzble/services/settings/SettingsService.hpp"
#include "qzble/services/settings/UserInfoCommandBuilder.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble {
namespace {

using settingstest::errorOf;
using settingstest::expectRows;
using settingstest::hxs;
using settingstest::Meta;
using settingstest::RecordingExecutor;
using testing::hexFrame;

// A single builder serves every case, since all the frame methods used here are called on a const
// object.
const UserInfoCommandBuilder u;

TEST(UserInfoCommandBuilder, ContactFrames) {
    // Each row pairs a builder call with its exact frame. Contact types 1, 2 and 3 put FE, FF and
    // FD in the slot byte, while type 0 keeps the index clamped into 0 to 255, so -3 gives 00 and
    // 400 gives FF.
    expectRows({
        {"SOS contact", u.sendSOSContact(3, 4), hexFrame("AB 00 05 FF A5 80 03 04"), Meta::unmatched()},
        {"name with type 2", u.sendContactName("Mum", 0, 2), hexFrame("AB 00 06 FF A2 FF 4D 75 6D"),
         Meta::unmatched()},
        {"type 1 marks its slot", u.sendContactName("A", 7, 1), hexFrame("AB 00 04 FF A2 FE 41"),
         Meta::unmatched()},
        {"type 3 marks its slot", u.sendContactName("A", 7, 3), hexFrame("AB 00 04 FF A2 FD 41"),
         Meta::unmatched()},
        {"index -3 clamps", u.sendContactName("A", -3, 0), hexFrame("AB 00 04 FF A2 00 41"),
         Meta::unmatched()},
        {"index 400 clamps", u.sendContactName("A", 400, 0), hexFrame("AB 00 04 FF A2 FF 41"),
         Meta::unmatched()},
        {"long name is packetized", u.sendContactName("Grandmother Eleanor", 1, 0),
         hexFrame("AB 00 16 FF A2 01", "Grandmother Eleanor"), Meta::unmatched(true)},
        {"+86 is dropped, the odd digit stands alone", u.sendContactPhone("+86 1-23", 0, 0),
         hexFrame("AB 00 06 FF A3 00 03 0C 03"), Meta::unmatched()},
        {"other + becomes A and pairs as 0", u.sendContactPhone("+1 23-45", 0, 0),
         hexFrame("AB 00 07 FF A3 00 06 00 17 2D"), Meta::unmatched()},
        {"only +86 leaves nothing", u.sendContactPhone("+86", 2, 0), hexFrame("AB 00 04 FF A3 02 00"),
         Meta::unmatched()},
        {"Arabic-Indic digits keep their values", u.sendContactPhone("\u0660\u0661\u0662\u0663", 0, 0),
         hexFrame("AB 00 06 FF A3 00 04 01 17"), Meta::unmatched()},
        {"Persian digits keep their values", u.sendContactPhone("\u06F1\u06F2", 0, 0),
         hexFrame("AB 00 05 FF A3 00 02 0C"), Meta::unmatched()},
        {"full-width digits keep their values; a full-width plus is no plus",
         u.sendContactPhone("\uFF0B\uFF18\uFF16\uFF11\uFF13\uFF18", 0, 0),
         hexFrame("AB 00 07 FF A3 00 05 56 0D 08"), Meta::unmatched()},
        {"numeric characters that are not digits are dropped", u.sendContactPhone("1\u00BD2\u216B", 0, 0),
         hexFrame("AB 00 05 FF A3 00 02 0C"), Meta::unmatched()},
        {"letters and brackets are dropped", u.sendContactPhone("+1 (555) 010-9999 ext 12345", 0, 0),
         hexFrame("AB 00 0D FF A3 00 11 00 37 32 0A 63 63 0C 22 05"), Meta::unmatched()},
    });
    // Out-of-range input is refused with protocolInvalid rather than clamped: a second SOS
    // argument of 256, or a phone of 256 digits.
    EXPECT_EQ(errorOf([] { u.sendSOSContact(0, 256); })->code(), QZBLEErrorCode::protocolInvalid);
    EXPECT_EQ(errorOf([] { u.sendContactPhone(std::string(256, '7'), 0, 0); })->code(),
              QZBLEErrorCode::protocolInvalid);
    // 255 digits is the longest phone accepted; the frame is 7 bytes plus 128 for the digits
    // packed two per byte, with the odd one alone.
    EXPECT_EQ(u.sendContactPhone(std::string(255, '7'), 0, 0).data.size(), 7u + 128);
}

// setContacts sends the SOS frame first, even for an empty list; its last byte equals the contact
// count in all three lists here.
TEST(SettingsService, ContactsGoOutAfterTheSosFrame) {
    const std::vector<ContactSettings> four = {
        {"A", "1", false}, {"B", "2", true}, {"C", "3", false}, {"D", "4", true}};
    auto executor = std::make_shared<RecordingExecutor>();
    SettingsService service(executor);
    service.setContacts({});
    EXPECT_EQ(executor->frames(), hxs({"AB 00 05 FF A5 80 00 00"}));

    // Name and phone frames alternate per contact in list order, with slots 0 to 3 taken from
    // position whatever the SOS flag.
    executor = std::make_shared<RecordingExecutor>();
    SettingsService listed(executor);
    listed.setContacts(four);
    EXPECT_EQ(executor->frames(),
              hxs({"AB 00 05 FF A5 80 03 04", "AB 00 04 FF A2 00 41", "AB 00 05 FF A3 00 01 01",
                   "AB 00 04 FF A2 01 42", "AB 00 05 FF A3 01 01 02", "AB 00 04 FF A2 02 43",
                   "AB 00 05 FF A3 02 01 03", "AB 00 04 FF A2 03 44", "AB 00 05 FF A3 03 01 04"}));

    executor = std::make_shared<RecordingExecutor>();
    SettingsService noSos(executor);
    noSos.setContacts({{"A", "1", false}, {"B", "2", false}});
    EXPECT_EQ(executor->frames().front(), settingstest::hx("AB 00 05 FF A5 80 00 02"));

    executor = std::make_shared<RecordingExecutor>();
    SettingsService editing(executor);
    // editContact sends only a name and a phone frame, with no SOS frame; the SOS-flagged contact
    // goes to slot FF instead of index 2.
    editing.editContact({"Mum", "12", true}, 2);
    editing.editContact({"Dad", "3", false}, 0);
    EXPECT_EQ(executor->frames(), hxs({"AB 00 06 FF A2 FF 4D 75 6D", "AB 00 05 FF A3 FF 02 0C",
                                       "AB 00 06 FF A2 00 44 61 64", "AB 00 05 FF A3 00 01 03"}));
}

TEST(SettingsService, ContactListStopsMidwayOrIsRefusedWhole) {
    auto executor = std::make_shared<RecordingExecutor>();
    const auto failure = QZBLEError::writeFailedMessage("link lost");
    // The command at index 3, B's name, fails; the error propagates unchanged and nothing after it
    // is sent, so four commands are recorded.
    executor->failAt(3, failure);
    SettingsService service(executor);
    EXPECT_EQ(errorOf([&] {
                  service.setContacts({{"A", "1", false}, {"B", "2", false}, {"C", "3", false}});
              }),
              failure);
    EXPECT_EQ(executor->commands().size(), 4u);  // SOS, A's name and phone, B's name

    // Refused whole: not even the SOS frame, nor the name frame before a refused phone, goes out.
    const std::string longPhone(256, '7');
    // Each case fails its check before anything is written, including the contacts and frames that
    // would have passed on their own.
    const std::vector<std::pair<std::string, std::function<void(SettingsService&)>>> refused = {
        {"256 contacts", [](auto& s) { s.setContacts(std::vector<ContactSettings>(256)); }},
        {"a later contact's phone of 256 digits",
         [&](auto& s) {
             s.setContacts({{"A", "1", true}, {"B", longPhone, false}});
         }},
        {"an edited contact's phone of 256 digits",
         [&](auto& s) {
             s.editContact({"A", longPhone, false}, 0);
         }},
    };
    for (const auto& [name, call] : refused) {
        SCOPED_TRACE(name);
        // A fresh executor per case, so an empty record shows that this case alone sent nothing.
        auto fresh = std::make_shared<RecordingExecutor>();
        SettingsService refusing(fresh);
        EXPECT_EQ(errorOf([&] { call(refusing); })->code(), QZBLEErrorCode::protocolInvalid);
        EXPECT_TRUE(fresh->commands().empty());
    }
}

}  // namespace
}  // namespace qzble
