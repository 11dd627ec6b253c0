/*
 * Tests for FileTransferService, driven by a scripted test double for the block protocol and a
 * manual clock, so that answers, time-outs and session loss happen in a fixed order. The sending
 * tests check which input is refused first and that refused sends write nothing. They cover how
 * device answers end a send and how cancel and send-in-progress handles interact. The receiving
 * tests push whole wire-encoded files into the device's inbound queue and check the events, the
 * answer frames written back and the saved file on disk, including its permissions, refused names
 * and size limits. They also cover the order of cancel and stream end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "TransferTestDoubles.hpp"
#include "common/HexFrames.hpp"
#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Crc16.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferService.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BlockProtocolDevice;
using testing::drain;
using testing::hexFrame;
using SendEvent = FileTransferSendEvent;
using ReceiveEvent = FileTransferReceiveEvent;
using Kind = FileTransferError::Kind;

// Byte i is i*13+5 truncated to 8 bits, so i=20 gives 265, stored as 9; the bytes vary, so a block
// sent or saved out of order changes the compared data.
Bytes sequence(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

// Lets a stream returned by a call be drained in place, as in drain(service->send(...)), by
// forwarding the temporary to the lvalue overload.
template <class T>
std::vector<T> drain(async::AsyncStream<T>&& stream) {
    return drain(stream);
}

// Rethrows the stored exception and catches it by type E, returning a copy; an exception of any
// other type gives nullopt, which tests use to check the error type.
template <class E>
std::optional<E> errorAs(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Gives the FileTransferError carried by a final Failed event; a stream that ended otherwise, or
// failed with another exception type, gives nullopt, which compares unequal to every expected
// error.
std::optional<FileTransferError> failureOf(const std::vector<SendEvent>& events) {
    if (events.empty()) return std::nullopt;
    const auto* failed = events.back().get_if<SendEvent::Failed>();
    return failed ? errorAs<FileTransferError>(failed->error) : std::nullopt;
}

// Fixture for a single service over a fresh BlockProtocolDevice, a manual clock and a per-test
// temporary directory that TearDown removes.
class FileTransferServiceTest : public ::testing::Test {
  protected:
    // Reads device_ and its inbound stream at call time, so tests that replace device_ must call
    // this afterwards. Unset limits get base_ as their directory, and the connection check reads
    // the shared flag on each call.
    std::shared_ptr<FileTransferService> makeService(double interval = 0, bool enabled = true,
                                                     FileTransferReceiveLimits limits = {}) {
        // The feature switch decides whether send and startReceiving fail at once with
        // QZBLEError::unsupported.
        SessionFeatureConfiguration features;
        features.fileTransferEnabled = enabled;
        limits.baseDirectory = limits.baseDirectory.value_or(base_);
        // The 5.0 argument matches the 5000 ms after which the silent-device test sees
        // responseTimeout; interval is passed through unchanged.
        return std::make_shared<FileTransferService>(
            ConnectionToken(UUID::random(), QZBLESessionID{"AA:BB"}, 1), device_, device_->takeInbound(),
            features, [active = active_](const ConnectionToken&) { return active->load(); }, 5.0, interval,
            FileTransferChecksumAlgorithm::xmodem, limits);
    }

    // Removes received files and the directories the service created, so each test starts without
    // a BLEFile folder.
    void TearDown() override { fs::remove_all(base_); }

    // Holds the manual clock for the test's lifetime; timers only fire when a test calls advance.
    async::ManualClockScope clock_;
    std::shared_ptr<BlockProtocolDevice> device_ = std::make_shared<BlockProtocolDevice>();
    // Shared by pointer so the lambda in makeService sees every later store, including one made
    // while a send is waiting.
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(true);
    // A random name per fixture keeps parallel or repeated runs from sharing saved files.
    fs::path base_ = fs::temp_directory_path() / ("qzble-ft-" + UUID::random().uuidString());
};

// ---- sending -------------------------------------------------------------------------------------

TEST_F(FileTransferServiceTest, SendChecksRunInOrderAndSendNothing) {
    // One row per refusal; the rows are ordered so each one passes every check before the one it
    // targets.
    struct Case {
        const char* name;
        bool enabled;
        bool active;
        std::size_t fileSize;
        std::string fileName;
        std::int64_t blockSize;
        std::int64_t mtu;
        // An empty expectation means the refusal must be a QZBLEError of kind unsupported, not a
        // FileTransferError.
        std::optional<FileTransferError> expected;  // nothing: QZBLEError::unsupported
    };
    // Three bytes per character, 100 times, gives a 300-byte name, so the length limit is checked
    // in UTF-8 bytes, not characters.
    const std::string euro100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";
        return s;
    }();
    // switchedOff is also inactive and still gives unsupported, so the feature check comes first.
    // emptyBeforeMtu passes MTU 5 with an empty file and gets emptyFileData, so emptiness is
    // checked before the MTU. mtu9 with a valid block size shows the MTU is checked before the
    // block size.
    const std::vector<Case> cases = {
        {"switchedOff", false, false, 0, "", 0, 0, std::nullopt},
        {"inactive", true, false, 0, "", 0, 0, FileTransferError::notConnected()},
        {"emptyBeforeMtu", true, true, 0, "a", 4096, 5, FileTransferError::emptyFileData()},
        {"mtu9", true, true, 1, "a", 4096, 9, FileTransferError::invalidMTU(9)},
        {"mtu3", true, true, 1, "a", 4096, 3, FileTransferError::invalidMTU(3)},
        {"blockSize0", true, true, 1, "a", 0, 128, FileTransferError::invalidBlockSize(0)},
        {"emptyName", true, true, 1, "", 4096, 128, FileTransferError::invalidFileNameUTF8Length(0)},
        {"name256", true, true, 1, std::string(256, 'n'), 4096, 128,
         FileTransferError::invalidFileNameUTF8Length(256)},
        {"name300", true, true, 1, euro100, 4096, 128, FileTransferError::invalidFileNameUTF8Length(300)},
    };
    for (const auto& c : cases) {
        // A new device per case keeps writes from earlier cases out of the empty-writes check;
        // active_ is shared, so each case sets it.
        device_ = std::make_shared<BlockProtocolDevice>();
        active_->store(c.active);
        auto service = makeService(0, c.enabled);
        auto stream = service->send(FileTransferFileType::normal, c.fileName, "", sequence(c.fileSize),
                                    c.blockSize, c.mtu);
        const auto events = drain(stream);
        // Every refusal is a single event, with no progress before it.
        ASSERT_EQ(events.size(), 1u) << c.name;
        if (c.expected) {
            EXPECT_EQ(failureOf(events), c.expected) << c.name;
        } else {
            const auto error = errorAs<QZBLEError>(events[0].get_if<SendEvent::Failed>()->error);
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->kind(), QZBLEError::Kind::unsupported);
        }
        // Refusals happen before any frame reaches the device.
        EXPECT_TRUE(device_->writes().empty()) << c.name;
    }
    // MTU 9 is refused and 10 is accepted by the next test, matching this message.
    EXPECT_STREQ(FileTransferError::invalidMTU(3).what(), "mtu must be > 9");
}

// The 10-byte file in 6-byte blocks makes blocks of 6 and 4 bytes, so progress is 6/10 = 0.5 and
// then 1.0. The 255-byte name is the longest accepted, one below the refused 256.
TEST_F(FileTransferServiceTest, SendsHeaderThenBlocksAndReportsEachAcknowledgedBlock) {
    device_->setScript(BlockProtocolDevice::acknowledgeAll());
    auto service = makeService();
    service->prepare();
    const Bytes file = sequence(10);
    auto stream = service->send(FileTransferFileType::normal, std::string(255, 'x'), "dial", file, 6, 10);
    const auto events = drain(stream);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (SendEvent{SendEvent::Progress{0.5}}));
    EXPECT_EQ(events[1], (SendEvent{SendEvent::Progress{1.0}}));
    EXPECT_TRUE(events[2].is<SendEvent::Complete>());
    // Each unit is one decoded header or block as the double saw it; the second block carries
    // block number 1.
    const auto units = device_->units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_TRUE(units[0].isHeader);
    EXPECT_EQ(units[1].payload, Bytes(file.begin(), file.begin() + 6));
    EXPECT_EQ(units[2].blockNo, 1);
    // Waits for the send task to finish so isSending reflects the ended send, not one still
    // unwinding.
    service->waitForSendToEnd();
    EXPECT_FALSE(service->isSending());
}

// A block answer with status 03 ends the send as a whole-file success, even though the 100-byte
// file in 10-byte blocks would need 10 blocks.
TEST_F(FileTransferServiceTest, ReceiveSuccessEndsTheSendAtOnce) {
    device_->setScript([](const BlockProtocolDevice::Unit& unit) -> std::optional<Bytes> {
        if (unit.isHeader) return hexFrame("B0 00 00 00");
        return hexFrame("B1 00 07 03");  // whatever block number
    });
    auto service = makeService();
    service->prepare();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(100), 10, 128);
    const auto events = drain(stream);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (SendEvent{SendEvent::Progress{1.0}}));
    EXPECT_TRUE(events[1].is<SendEvent::Complete>());
    // No further blocks are written after that answer.
    EXPECT_EQ(device_->units().size(), 2u);  // header and block 0 only
}

// Before the matching answer the script queues an answer for block 5 and a truncated frame; the
// send must pass over both, not fail on them.
TEST_F(FileTransferServiceTest, ResponsesForOtherBlocksAreSkipped) {
    device_->setScript([this](const BlockProtocolDevice::Unit& unit) -> std::optional<Bytes> {
        if (unit.isHeader) return hexFrame("B0 00 00 00");
        device_->push(hexFrame("B1 00 05 00"));
        device_->push(hexFrame("B1 00"));  // too short
        return hexFrame("B1 00 00 00");
    });
    auto service = makeService();
    service->prepare();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
    const auto events = drain(stream);
    EXPECT_TRUE(events.back().is<SendEvent::Complete>());
}

// Per these rows, a header answer ending 01 means cancel and 02 or any other non-zero value means
// error, while block answers add 04 for a failed receive.
TEST_F(FileTransferServiceTest, DeviceAnswersEndTheSend) {
    struct Case {
        const char* header;
        const char* block;
        FileTransferError expected;
    };
    const std::vector<Case> cases = {
        {"B0 00 00 01", nullptr, FileTransferError::headerResponseCancel()},
        {"B0 00 00 02", nullptr, FileTransferError::headerResponseError()},
        {"B0 00 00 09", nullptr, FileTransferError::headerResponseError()},
        {"B0 00 00 00", "B1 00 00 01", FileTransferError::dataResponseCancel()},
        {"B0 00 00 00", "B1 00 00 02", FileTransferError::dataResponseError()},
        {"B0 00 00 00", "B1 00 00 04", FileTransferError::dataResponseReceiveFailed()},
        // The whole-file failure as receivers send it, with block FFFF: not a time-out.
        {"B0 00 00 00", "B1 FF FF 04", FileTransferError::dataResponseReceiveFailed()},
    };
    for (const auto& c : cases) {
        device_ = std::make_shared<BlockProtocolDevice>();
        // Captures the case by value, because the script runs on the service's side after the loop
        // variable may have moved on.
        device_->setScript([c](const BlockProtocolDevice::Unit& unit) -> std::optional<Bytes> {
            if (unit.isHeader) return hexFrame(c.header);
            return hexFrame(c.block);
        });
        auto service = makeService();
        service->prepare();
        auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
        EXPECT_EQ(failureOf(drain(stream)), c.expected) << c.header << " / " << (c.block ? c.block : "-");
    }
}

// 4980 ms leaves the send waiting, with only the header written; the next 20 ms reaches 5000 ms,
// the timeout given in makeService.
TEST_F(FileTransferServiceTest, SilentDeviceTimesOutAfterTheReceiveTimeout) {
    auto service = makeService();
    service->prepare();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
    // Waits until the service has armed its timer, so advance cannot run before the wait begins.
    ASSERT_TRUE(clock_->waitForPending(1));
    clock_->advance(4980ms);
    ASSERT_TRUE(clock_->waitForPending(1));
    EXPECT_EQ(device_->writes().size(), 1u);
    clock_->advance(20ms);
    EXPECT_EQ(failureOf(drain(stream)), FileTransferError::responseTimeout());
}

// The connection check is read while waiting, so clearing the flag ends the send after 20 ms of
// clock time, well before the 5 s timeout.
TEST_F(FileTransferServiceTest, SessionLossDuringAWaitEndsTheSendWithinOneWatchTick) {
    auto service = makeService();
    service->prepare();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
    ASSERT_TRUE(clock_->waitForPending(1));
    active_->store(false);
    clock_->advance(20ms);
    EXPECT_EQ(failureOf(drain(stream)), FileTransferError::notConnected());
}

// Without prepare the service reports notConnected even though the session flag is true.
TEST_F(FileTransferServiceTest, WithoutPrepareTheSendIsNotConnected) {
    auto service = makeService();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
    EXPECT_EQ(failureOf(drain(stream)), FileTransferError::notConnected());
}

// The write error is passed to the stream as the single Failed event and can be caught as
// std::runtime_error.
TEST_F(FileTransferServiceTest, AWriteErrorFailsTheSendWithIt) {
    device_->failWrites(true);
    auto service = makeService();
    service->prepare();
    auto stream = service->send(FileTransferFileType::normal, "f", "", sequence(4), 10, 128);
    const auto events = drain(stream);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(events[0].get_if<SendEvent::Failed>()->error), std::runtime_error);
}

// The second send, started while the first waits for its header answer, is refused with
// sendInProgress and does not disturb the first.
TEST_F(FileTransferServiceTest, CancelReportsCancellationAndKeepsANewerSendsHandle) {
    auto service = makeService();
    service->prepare();
    auto first = service->send(FileTransferFileType::normal, "a", "", sequence(4), 10, 128);
    ASSERT_TRUE(clock_->waitForPending(1));  // waiting for the header's answer
    EXPECT_EQ(failureOf(drain(service->send(FileTransferFileType::normal, "b", "", sequence(4), 10, 128))),
              FileTransferError::sendInProgress());
    // After cancel a new send is accepted at once, before the cancelled stream has been drained.
    service->cancel();
    auto second = service->send(FileTransferFileType::normal, "b", "", sequence(4), 10, 128);
    const auto firstEvents = drain(first);
    ASSERT_EQ(firstEvents.size(), 1u);
    // The cancelled send reports CancellationError, not a FileTransferError.
    EXPECT_TRUE(errorAs<async::CancellationError>(firstEvents[0].get_if<SendEvent::Failed>()->error));
    // Cancels and drains the second send so no task outlives the fixture.
    service->cancel();
    drain(second);
}

// The cancelled send ends after the newer one has started; its end must not clear the newer send's
// handle, so isSending stays true and a third send is still refused.
TEST_F(FileTransferServiceTest, ALateEndingCancelledSendLeavesTheNewerSendRunning) {
    auto service = makeService();
    service->prepare();
    auto first = service->send(FileTransferFileType::normal, "a", "", sequence(4), 10, 128);
    ASSERT_TRUE(clock_->waitForPending(1));
    service->cancel();
    auto second = service->send(FileTransferFileType::normal, "b", "", sequence(4), 10, 128);
    drain(first);  // the cancelled send has ended now
    EXPECT_TRUE(service->isSending());
    EXPECT_EQ(failureOf(drain(service->send(FileTransferFileType::normal, "c", "", sequence(4), 10, 128))),
              FileTransferError::sendInProgress());
    service->cancel();
    drain(second);
}

// ---- receiving -----------------------------------------------------------------------------------

class FileTransferReceiveTest : public FileTransferServiceTest {
  protected:
    // Encodes a whole file as a peer would: the header payload, split into packets by MTU, then
    // each block packetized with its index as block number. Everything is queued on the inbound
    // stream before the service reads it.
    void pushFile(const std::string& name, const Bytes& file, std::int64_t blockSize, std::int64_t mtu,
                  std::optional<std::uint16_t> crcOverride = std::nullopt) {
        Bytes payload =
            FileTransferWire::buildHeaderPayload(0, name, "", file, FileTransferChecksumAlgorithm::xmodem);
        // The last two payload bytes are overwritten high byte first, so the header announces a
        // file CRC that the data will not match.
        if (crcOverride) {
            payload[payload.size() - 2] = static_cast<std::uint8_t>(*crcOverride >> 8);
            payload[payload.size() - 1] = static_cast<std::uint8_t>(*crcOverride & 0xFF);
        }
        for (auto& p :
             FileTransferWire::packetizeHeader(payload, mtu, FileTransferChecksumAlgorithm::xmodem)) {
            device_->push(std::move(p));
        }
        const auto blocks = FileTransferWire::splitIntoBlocks(file, blockSize);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            for (auto& p : FileTransferWire::packetizeBlock(blocks[i], static_cast<std::uint16_t>(i), mtu,
                                                            FileTransferChecksumAlgorithm::xmodem)) {
                device_->push(std::move(p));
            }
        }
    }

    /// Reads events until `count` of them arrived.
    std::vector<ReceiveEvent> read(async::AsyncStream<ReceiveEvent>& stream, std::size_t count) {
        return drain(stream, count);
    }

    // Copies the frames the service wrote to the device, in write order.
    std::vector<Bytes> answers() const {
        std::vector<Bytes> result;
        for (const auto& w : device_->writes()) result.push_back(w);
        return result;
    }

    // Drops progress events so tests can compare outcomes without counting packets.
    static std::vector<ReceiveEvent> withoutProgress(const std::vector<ReceiveEvent>& events) {
        std::vector<ReceiveEvent> result;
        for (const auto& e : events) {
            if (!e.is<ReceiveEvent::Progress>()) result.push_back(e);
        }
        return result;
    }
};

// 300 bytes in 200-byte blocks make blocks of 200 and 100 bytes. Block 0 gets its own answer,
// while the last block is answered by the whole-file FF FF answer with status 03.
TEST_F(FileTransferReceiveTest, ReceivesAnswersAndSavesAFileOfTwoBlocks) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    const Bytes file = sequence(300);
    pushFile("photo.jpg", file, 200, 128);
    // header, progress for each of 2 + 1 packets... read until the file is saved
    std::vector<ReceiveEvent> seen;
    // Reads until a final event, because the number of progress events depends on how blocks were
    // packetized.
    while (seen.empty() ||
           !(seen.back().is<ReceiveEvent::FileSaved>() || seen.back().is<ReceiveEvent::Failed>())) {
        auto e = events.next();
        ASSERT_TRUE(e);
        seen.push_back(*e);
    }
    ASSERT_TRUE(seen.front().is<ReceiveEvent::HeaderReceived>());
    EXPECT_EQ(seen.front().get_if<ReceiveEvent::HeaderReceived>()->header.fileLength, 300);
    EXPECT_EQ(seen[seen.size() - 2], (ReceiveEvent{ReceiveEvent::Progress{1.0}}));
    EXPECT_EQ(answers(), (std::vector<Bytes>{hexFrame("B0 00 00 00"), hexFrame("B1 00 00 00"),
                                             hexFrame("B1 FF FF 03")}));

    const fs::path saved = seen.back().get_if<ReceiveEvent::FileSaved>()->url;
    EXPECT_EQ(saved.filename(), "photo.jpg");
    // Saved files go one directory below base_/BLEFile.
    EXPECT_EQ(saved.parent_path().parent_path(), base_ / "BLEFile");
    std::ifstream in(saved, std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), file);
    struct stat info {};
    ASSERT_EQ(stat(saved.c_str(), &info), 0);
    // The file is readable and writable by its owner only, and its directory, checked next, is
    // owner-only as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(saved.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Stops the receive loop before the fixture removes its directory.
    service->cancel();
}

// MTU 10 splits the header into at least three packets, so damaging the first one is a change to a
// multi-packet header.
TEST_F(FileTransferReceiveTest, BadHeaderIsAnsweredAndTheLoopGoesOn) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    Bytes payload =
        FileTransferWire::buildHeaderPayload(0, "a", "", sequence(5), FileTransferChecksumAlgorithm::xmodem);
    auto packets = FileTransferWire::packetizeHeader(payload, 10, FileTransferChecksumAlgorithm::xmodem);
    ASSERT_GE(packets.size(), 3u);
    // Flips one bit in the first packet, a change the comment names a wrong CRC; the header is
    // answered with status 02 and reported as headerCRCInvalid.
    packets[0][8] ^= 0x01;  // wrong CRC
    for (auto& p : packets) device_->push(p);
    const auto first = read(events, 1);
    EXPECT_EQ(errorAs<FileTransferError>(first[0].get_if<ReceiveEvent::Failed>()->error),
              FileTransferError::headerCRCInvalid());
    EXPECT_EQ(answers(), (std::vector<Bytes>{hexFrame("B0 00 00 02")}));

    // A data packet with no accepted header yields no event and no answer, so the next read starts
    // with the next header.
    device_->push(hexFrame("A1 00 00 00 00 00 01 00 00 42"));  // data before any accepted header: nothing
    pushFile("b", sequence(5), 100, 128);
    // A 5-byte file is one block, so the three events are the header, one progress and the saved
    // file.
    const auto rest = withoutProgress(read(events, 3));
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].get_if<ReceiveEvent::HeaderReceived>()->header.fileName, "b");
    EXPECT_TRUE(rest[1].is<ReceiveEvent::FileSaved>());
    service->cancel();
}

// The header is accepted, then the assembled file fails the announced CRC; the whole-file answer
// is status 04 and no BLEFile folder is created.
TEST_F(FileTransferReceiveTest, FileWithAWrongCRCIsRefusedAndNotWritten) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    pushFile("bad.bin", sequence(20), 100, 128, 0x1234);
    const auto seen = withoutProgress(read(events, 3));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(errorAs<FileTransferError>(seen[1].get_if<ReceiveEvent::Failed>()->error),
              FileTransferError::fileCRCInvalid());
    EXPECT_EQ(answers().back(), hexFrame("B1 FF FF 04"));
    EXPECT_FALSE(fs::exists(base_ / "BLEFile"));
    service->cancel();
}

TEST_F(FileTransferReceiveTest, TheSuccessAnswerGoesOutOnlyOnceTheFileIsOnDisk) {
    // The device takes B1 FF FF 03 for "stored" and may drop its copy at once.
    const auto filesOnDisk = std::make_shared<std::atomic<int>>(-1);
    // Runs just before each write; at the success answer it counts complete 40-byte files named
    // stored.bin, so a count of 1 shows the file was written before the answer.
    device_->setBeforeWrite([filesOnDisk, folder = base_ / "BLEFile"](const Bytes& data) {
        if (data != hexFrame("B1 FF FF 03")) return;
        int found = 0;
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
            if (entry.is_regular_file() && entry.path().filename() == "stored.bin" && entry.file_size() == 40)
                ++found;
        }
        filesOnDisk->store(found);
    });
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    pushFile("stored.bin", sequence(40), 100, 128);
    const auto seen = withoutProgress(read(events, 3));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].is<ReceiveEvent::FileSaved>());
    EXPECT_EQ(answers().back(), hexFrame("B1 FF FF 03"));
    EXPECT_EQ(filesOnDisk->load(), 1);
    service->cancel();
}

// A regular file at the base path makes creating the save directory fail.
TEST_F(FileTransferReceiveTest, AFileThatCannotBeWrittenIsAnsweredAsAFailedFile) {
    // The place for received files is taken by a regular file, as a full or read-only disk would
    // refuse it.
    fs::create_directories(base_);
    std::ofstream(base_ / "taken") << "x";
    FileTransferReceiveLimits limits;
    limits.baseDirectory = base_ / "taken";
    auto service = makeService(0, true, limits);
    service->prepare();
    auto events = service->startReceiving();
    pushFile("lost.bin", sequence(8), 100, 128);
    const auto seen = withoutProgress(read(events, 3));
    ASSERT_EQ(seen.size(), 2u);
    const auto error = errorAs<FileTransferError>(seen[1].get_if<ReceiveEvent::Failed>()->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::fileSaveFailed);
    // The single block is the last, so it gets only the whole-file answer, here status 04, with no
    // per-block answer.
    EXPECT_EQ(answers(), (std::vector<Bytes>{hexFrame("B0 00 00 00"), hexFrame("B1 FF FF 04")}));

    // The loop goes on: the next file is answered on its own merits.
    pushFile("next.bin", sequence(8), 100, 128);
    EXPECT_EQ(withoutProgress(read(events, 3)).size(), 2u);
    EXPECT_EQ(answers().back(), hexFrame("B1 FF FF 04"));
    service->cancel();
}

// Traversal, separators, dot names, a newline and an embedded NUL all fail as fileSaveFailed with
// status 04.
TEST_F(FileTransferReceiveTest, UnsafeNamesAreAnsweredAsFailedFilesAndNeverBecomePaths) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    for (const std::string& name :
         std::vector<std::string>{"../escape", "a/b", "..", ".", "x\ny", std::string("nul\0x", 5)}) {
        pushFile(name, sequence(8), 100, 128);
        const auto seen = withoutProgress(read(events, 3));
        ASSERT_EQ(seen.size(), 2u) << name;
        const auto error = errorAs<FileTransferError>(seen[1].get_if<ReceiveEvent::Failed>()->error);
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind(), Kind::fileSaveFailed) << name;
        EXPECT_EQ(answers().back(), hexFrame("B1 FF FF 04")) << name;
    }
    // Checks that nothing was created outside base_ and that only directories exist inside it.
    EXPECT_FALSE(fs::exists(base_.parent_path() / "escape"));
    for (const auto& entry : fs::recursive_directory_iterator(base_))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    service->cancel();
}

// The 101-byte announcement is refused at the header with status 02, so the queued block packets
// get no answer and no further event.
TEST_F(FileTransferReceiveTest, HeadersAnnouncingMoreThanTheLimitAreRefused) {
    FileTransferReceiveLimits limits;
    limits.maximumFileLength = 100;
    auto service = makeService(0, true, limits);
    service->prepare();
    auto events = service->startReceiving();
    pushFile("big", sequence(101), 1000, 128);
    const auto seen = read(events, 1);
    EXPECT_EQ(errorAs<FileTransferError>(seen[0].get_if<ReceiveEvent::Failed>()->error),
              FileTransferError::fileTooLarge(101));
    EXPECT_EQ(answers(), (std::vector<Bytes>{hexFrame("B0 00 00 02")}));
    service->cancel();
}

// An empty announced file with one empty block reports progress 1.0, not a division of 0 by 0.
TEST_F(FileTransferReceiveTest, AnEmptyAnnouncedFileDoesNotDivideByZero) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    Bytes payload =
        FileTransferWire::buildHeaderPayload(0, "empty", "", {}, FileTransferChecksumAlgorithm::xmodem);
    for (auto& p : FileTransferWire::packetizeHeader(payload, 128, FileTransferChecksumAlgorithm::xmodem)) {
        device_->push(p);
    }
    // packetizeBlock yields at least one packet even for an empty block; the first one is pushed.
    device_->push(FileTransferWire::packetizeBlock({}, 0, 128, FileTransferChecksumAlgorithm::xmodem)[0]);
    const auto seen = read(events, 3);
    EXPECT_EQ(seen[1], (ReceiveEvent{ReceiveEvent::Progress{1.0}}));
    EXPECT_TRUE(seen[2].is<ReceiveEvent::FileSaved>());
    service->cancel();
}

// Without prepare the loop still saves the file but writes no answers.
TEST_F(FileTransferReceiveTest, WithoutPrepareFilesAreSavedWithoutAnswers) {
    auto service = makeService();
    auto events = service->startReceiving();
    pushFile("quiet", sequence(10), 100, 128);
    const auto seen = withoutProgress(read(events, 3));
    EXPECT_TRUE(seen.back().is<ReceiveEvent::FileSaved>());
    EXPECT_TRUE(device_->writes().empty());
    service->cancel();
}

// A second loop is refused at once with receiveInProgress and leaves the first loop receiving.
TEST_F(FileTransferReceiveTest, OneLoopAtATime) {
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    auto second = service->startReceiving();
    const auto refused = drain(second);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(errorAs<FileTransferError>(refused[0].get_if<ReceiveEvent::Failed>()->error),
              FileTransferError::receiveInProgress());
    pushFile("only", sequence(10), 100, 128);
    const auto seen = withoutProgress(read(events, 3));
    EXPECT_EQ(seen[0].get_if<ReceiveEvent::HeaderReceived>()->header.fileName, "only");
    service->cancel();
    // The stream ends only once the cancelled loop has stopped, so a new loop can start
    // afterwards.
    drain(events);  // the stream ends when the loop stops
    auto again = service->startReceiving();
    pushFile("again", sequence(10), 100, 128);
    EXPECT_TRUE(read(again, 1)[0].is<ReceiveEvent::HeaderReceived>());
    service->cancel();
    // The loop may have taken the data packet before the cancel and be saving "again": only the
    // stream's end says it has let go of the directory the fixture removes.
    drain(again);
}

TEST_F(FileTransferReceiveTest, ACancelledLoopEndsItsStreamOnlyAfterLettingGoOfItsFile) {
    // A host may delete or reuse the directory as soon as the stream has ended.
    struct Gate {
        std::promise<void> answering;
        std::promise<void> release;
        std::atomic<bool> hit{false};
    };
    auto gate = std::make_shared<Gate>();
    auto released = gate->release.get_future().share();
    device_->setBeforeWrite([gate, released](const Bytes& data) {
        // exchange returns true on every later call, so only the first success answer blocks.
        if (data == hexFrame("B1 FF FF 03") && !gate->hit.exchange(true)) {
            gate->answering.set_value();
            released.wait();
        }
    });
    auto service = makeService();
    service->prepare();
    auto events = service->startReceiving();
    pushFile("late", sequence(10), 100, 128);
    gate->answering.get_future().wait();  // the file is saved; its event comes after this answer

    // The loop is blocked inside the write of the success answer, with the FileSaved event still
    // to come.
    service->cancel();  // returns at once, while the loop still has the saved file to report
    std::vector<ReceiveEvent> seen;
    bool endedEarly = false;
    while (!endedEarly) {
        try {
            // A zero timeout polls: TimeoutError means no event is ready but the stream is open,
            // while an empty result means the stream has ended.
            auto event = events.next(0ns);
            endedEarly = !event;
            if (event) seen.push_back(std::move(*event));
        } catch (const async::TimeoutError&) {
            break;
        }
    }
    // Releases the blocked write before asserting, so a failed assertion cannot leave the loop
    // waiting.
    gate->release.set_value();
    ASSERT_FALSE(endedEarly) << "the stream ended while the loop still had a file to save";

    for (auto& event : drain(events)) seen.push_back(std::move(event));
    const auto outcome = withoutProgress(seen);
    ASSERT_EQ(outcome.size(), 2u);
    ASSERT_TRUE(outcome[1].is<ReceiveEvent::FileSaved>());
    const fs::path saved = outcome[1].get_if<ReceiveEvent::FileSaved>()->url;
    std::ifstream in(saved, std::ios::binary);
    // The saved file must be complete, and no file with the .part extension may remain anywhere
    // under base_.
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), sequence(10));
    for (const auto& entry : fs::recursive_directory_iterator(base_))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// Repeating cancel then start 30 times makes it likely that the old loop ends while the new one
// runs.
TEST_F(FileTransferReceiveTest, ALoopStartedRightAfterCancelKeepsReceiving) {
    // The cancelled loop ends while the new one runs; it must not stop the new one's buffering.
    auto service = makeService();
    service->prepare();
    for (int round = 0; round < 30; ++round) {
        service->cancel();
        auto events = service->startReceiving();
        const auto before = answers().size();
        pushFile("r", sequence(10), 100, 128);
        const auto until = std::chrono::steady_clock::now() + 5s;
        // Waits up to 5 s of real time for the header answer and the whole-file answer; the manual
        // clock does not drive this loop.
        while (answers().size() < before + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(answers().size(), before + 2) << "round " << round;
        EXPECT_EQ(answers().back(), hexFrame("B1 FF FF 03"));
        // The FileSaved event is sent after the success answer, so it is read only once both
        // answers have arrived.
        const auto seen = withoutProgress(read(events, 3));  // the event follows the answer
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[1].is<ReceiveEvent::FileSaved>()) << "round " << round;
    }
    service->cancel();
}

// With the feature off the receive stream ends at once with a single unsupported error and needs
// no cancel.
TEST_F(FileTransferReceiveTest, SwitchedOffReceivingFailsAtOnce) {
    auto service = makeService(0, false);
    auto events = service->startReceiving();
    const auto seen = drain(events);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(errorAs<QZBLEError>(seen[0].get_if<ReceiveEvent::Failed>()->error)->kind(),
              QZBLEError::Kind::unsupported);
}

}  // namespace
}  // namespace qzble
