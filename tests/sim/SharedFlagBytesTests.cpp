// Players of one virtual wearable whose exchanges share first bytes: items go to the player whose
// exchange they are, and two players that could not tell their exchanges apart are not installed
// together.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "PhoneHarness.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/support/Hex.hpp"
#include "sim/WearableFileTransfer.hpp"
#include "sim/WearableInstall.hpp"
#include "sim/WearablePayment.hpp"

namespace qzble::sim {
namespace {

Bytes hex(const char* text) {
    return *bytesFromHex(text);
}

class SharedFlagBytes : public ::testing::Test {
  protected:
    async::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    std::shared_ptr<VirtualWearable> wearable = VirtualWearable::make(radio);
};

TEST_F(SharedFlagBytes, AnItemGoesToTheFirstClaimThatTakesItElseToTheHandlerOfItsFirstByte) {
    std::vector<std::string> asked;
    wearable->setRawItemHandler(0xB0, [&](const Bytes&) { asked.push_back("handler"); });
    wearable->setItemClaim("a", [&](const Bytes&) { return false; });
    wearable->setItemClaim("b", [&](const Bytes& item) {
        asked.push_back("b");
        return item[1] == 0x02;
    });
    // Set again: replaces the first claim in its place, ahead of "b".
    wearable->setItemClaim("a", [&](const Bytes& item) {
        asked.push_back("a");
        return item[1] == 0x01;
    });
    PhoneHarness phone(radio, *wearable);
    struct Case {
        const char* item;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"B0 01 00 00", {"a"}}, {"B0 02 00 00", {"a", "b"}}, {"B0 03 00 00", {"a", "b", "handler"}}};
    for (const auto& c : cases) {
        asked.clear();
        phone.write(hex(c.item));
        EXPECT_EQ(asked, c.asked) << c.item;
    }
    EXPECT_EQ(wearable->receivedData().size(), 3u) << "every item is recorded, whoever takes it";
}

// A watch-face header over commands starts with 0xB0 too, but it is twelve bytes long: it is no
// answer to the file the block-protocol player is sending, which keeps waiting for the phone.
TEST_F(SharedFlagBytes, AWatchFaceHeaderOverCommandsIsNoAnswerToTheWatchsOwnFile) {
    auto files = WearableFileTransfer::install(wearable);
    auto install = WearableInstall::install(wearable);
    PhoneHarness phone(radio, *wearable);
    WearableOutgoingFile file;
    file.name = "log.txt";
    file.data = Bytes(300, 0x5A);
    files->sendFile(file);
    phone.central.flush();
    const auto before = phone.notifications().size();
    ASSERT_GT(before, 0u);

    phone.write(hex("B0 00 10 00 00 12 34 01 00 00 00 00"));
    const auto all = phone.notifications();
    const std::vector<Bytes> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(after, std::vector<Bytes>{hex("B0 00 00 00 B0")}) << "only the watch-face header's answer";
    EXPECT_TRUE(files->isSendingFile());
    EXPECT_TRUE(files->phoneAnswers().empty());
}

// The phone sends payment files with CRC-16/MODBUS; a block-protocol player checking with it too
// would take them, or the payment player its files: the second install is refused.
TEST_F(SharedFlagBytes, ABlockProtocolPlayerCheckingWithModbusAndAPaymentPlayerAreNotInstalledTogether) {
    const auto modbusFiles = [&] {
        return WearableFileTransfer::install(wearable, {FileTransferChecksumAlgorithm::modbus});
    };
    const auto payment = [&] { return WearablePayment::install(wearable); };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> first;
        std::function<std::shared_ptr<void>()> second;
        const char* refused;
    };
    const Case cases[] = {
        {"payment second", modbusFiles, payment, "sim::WearablePayment cannot be installed"},
        {"block protocol second", payment, modbusFiles, "sim::WearableFileTransfer cannot be installed"},
    };
    for (const auto& c : cases) {
        wearable = VirtualWearable::make(radio);
        const auto first = c.first();
        try {
            c.second();
            ADD_FAILURE() << c.name << ": installed";
        } catch (const std::logic_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.refused), std::string::npos) << message;
            EXPECT_NE(message.find("CRC-16/MODBUS"), std::string::npos) << message;
        }
    }
    // Gone, it leaves the wearable to the other; with the CCITT-FALSE checksum they share it.
    wearable = VirtualWearable::make(radio);
    modbusFiles().reset();
    EXPECT_NO_THROW(payment());
    EXPECT_NO_THROW(WearableFileTransfer::install(wearable, {FileTransferChecksumAlgorithm::xmodem}));
}

}  // namespace
}  // namespace qzble::sim
