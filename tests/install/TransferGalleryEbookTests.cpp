// The transfer, gallery and e-book services, and the resource packages.

#include <fstream>

#include "install/InstallTestDoubles.hpp"
#include "qzble/install/EbookService.hpp"
#include "qzble/install/GalleryService.hpp"
#include "qzble/install/TransferService.hpp"
#include "settings/SettingsTestSupport.hpp"

namespace qzble::installtest {
namespace {

using qzble::testing::hexFrame;
using settingstest::hx;
using settingstest::hxs;
using settingstest::RecordingExecutor;
using A = QZTransferAdapterKind;
using End = ScriptedAdapter::End;

// An empty adapter list gives an engine with no routes. The tests use it for services whose
// transfers are not exercised, or to check the missing-route failure.
std::shared_ptr<TransferEngine> engineWith(std::vector<std::shared_ptr<TransferAdapter>> adapters) {
    return std::make_shared<TransferEngine>(std::move(adapters), TransferEngine::Configuration::enabled());
}

// The extra parentheses keep the declaration from being parsed as a function declaration.
Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian read: bytes 50 4B 03 04 give 0x04034B50. The top byte is cast before the shift by
// 24 so the shift is done unsigned.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                      static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A file job builds its request without using the executor. It has no remote name, announces a
// count of one file, and has an identifier with a '.' from the seconds fraction.
TEST(TransferService, SendFileBuildsItsRequestAndTheMemoryQueryNeedsAnExecutor) {
    auto adapter = std::make_shared<ScriptedAdapter>(A::fileTrans);
    auto executor = std::make_shared<RecordingExecutor>();
    TransferService service(executor, QZBLESessionID("s"), engineWith({adapter}));
    auto outcome =
        drain(service.sendFile("/f/x.txt", QZTransferKind::genericFile, A::fileTrans, 9, std::nullopt));
    ASSERT_FALSE(outcome.error) << outcome.message();
    const auto request = adapter->requests().at(0);
    // rfind with a start position of 0 only matches at the beginning, so this is a prefix check.
    EXPECT_EQ(request.taskID.rfind("genericFile-", 0), 0u) << request.taskID;
    EXPECT_NE(request.taskID.find('.'), std::string::npos);
    EXPECT_EQ(request.remoteFileName, std::nullopt);
    EXPECT_EQ(request.fileCount, 1);
    EXPECT_TRUE(request.announceFileCount);
    EXPECT_TRUE(executor->commands().empty());

    service.queryAvailableMemory(QZAvailableMemoryResource::aiAlbum);
    EXPECT_EQ(executor->frames(), hxs({"EA 00 05 00 02 03 01 12"}));
    // With no executor, the memory query fails with a vendor error and sends nothing.
    TransferService without(nullptr, QZBLESessionID("s"), engineWith({}));
    EXPECT_EQ(settingstest::errorOf([&] { without.queryAvailableMemory(QZAvailableMemoryResource::dial); }),
              QZBLEError::vendorFailed("command executor is required"));
}

// The support query frame is built not to expect a response.
TEST(GalleryService, FramesAndTheirClampedValues) {
    const GalleryCommandBuilder builder;
    EXPECT_EQ(builder.queryDeviceGallerySupport().data, hexFrame("EA 00 03 00 1A 01"));
    EXPECT_FALSE(builder.queryDeviceGallerySupport().expectsResponse);
    auto executor = std::make_shared<RecordingExecutor>();
    GalleryService service(executor, QZBLESessionID("s"), engineWith({}));
    // -5 and 300 do not fit in one byte. The expected frame ends in 00 FF, so they are clamped to
    // the lowest and highest values.
    service.sendResult(-5, 300);
    service.queryDeviceGallerySupport();
    EXPECT_EQ(executor->frames(), hxs({"EA 00 05 00 1A 02 00 FF", "EA 00 03 00 1A 01"}));
    // A gallery picture request defaults to the normal file type and the "photo_album"
    // description.
    const GalleryImageTransferRequest picture("a.jpg", {1, 2});
    EXPECT_EQ(picture.fileType, FileTransferFileType::normal);
    EXPECT_EQ(picture.fileDesc, "photo_album");
}

TEST(GalleryService, ZhongkeImagesAreBracketedByResultReports) {
    const auto start = hx("EA 00 05 00 1A 02 00 00");
    const auto finished = hx("EA 00 05 00 1A 02 01 00");
    const auto failed = hx("EA 00 05 00 1A 02 01 01");
    // failCommand is the executor command index made to fail. commands are the frames expected in
    // order. fails says whether the stream ends in error, and transferred whether the zk adapter
    // got a request.
    struct Row {
        std::string name;
        bool withZk;
        End end;
        std::optional<std::size_t> failCommand;
        std::vector<std::string> commands;
        bool fails;
        bool transferred;
    };
    // Across these rows, the start report is always sent first. Any failure after it sends the
    // failed report instead of finished. A failing start report stops the transfer, and a missing
    // zk route still sends start and failed. When the finished report fails, failed follows it.
    const std::vector<Row> rows = {
        {"success", true, End::completes, {}, {start, finished}, false, true},
        {"start report fails", true, End::completes, 0, {start, failed}, true, false},
        {"transfer fails with an error", true, End::throws, {}, {start, failed}, true, true},
        {"transfer ends refused: the device hears failed, not finished",
         true,
         End::failedValue,
         {},
         {start, failed},
         true,
         true},
        {"no zk route", false, End::completes, {}, {start, failed}, true, false},
        {"finished report fails", true, End::completes, 1, {start, finished, failed}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto zk = std::make_shared<ScriptedAdapter>(A::zk, row.end);
        auto executor = std::make_shared<RecordingExecutor>();
        // Makes the executor fail the command at that index, counting from 0.
        if (row.failCommand) executor->failAt(*row.failCommand);
        GalleryService service(executor, QZBLESessionID("s"),
                               engineWith(row.withZk ? std::vector<std::shared_ptr<TransferAdapter>>{zk}
                                                     : std::vector<std::shared_ptr<TransferAdapter>>{}));
        auto outcome = drain(service.sendZhongkeImage("/p/a.jpg", 10));
        EXPECT_EQ(outcome.error != nullptr, row.fails) << outcome.message();
        EXPECT_EQ(executor->frames(), row.commands);
        EXPECT_EQ(!zk->requests().empty(), row.transferred);
        // An optional compared with size_t{0} is true only when it holds 0. Rows with no failing
        // command never match, so only the start-report failure must yield no values.
        if (row.failCommand == std::size_t{0}) {
            EXPECT_TRUE(outcome.values.empty());
        }
        // Requests are checked only in rows where the transfer was reached.
        if (!zk->requests().empty()) {
            const auto request = zk->requests()[0];
            EXPECT_EQ(request.taskID.rfind("zhongke-gallery-", 0), 0u);
            EXPECT_EQ(request.remoteFileDescription, "photo_album");
            EXPECT_EQ(request.kind, QZTransferKind::gallery);
        }
    }
    // Over ftp, sendImage uses the plain "gallery-" prefix and passes the given description
    // through instead of "photo_album".
    auto ftp = std::make_shared<ScriptedAdapter>(A::ftp);
    GalleryService plain(std::make_shared<RecordingExecutor>(), QZBLESessionID("s"), engineWith({ftp}));
    ASSERT_FALSE(drain(plain.sendImage("/p/b.jpg", A::ftp, 5, "desc")).error);
    EXPECT_EQ(ftp->requests().at(0).taskID.rfind("gallery-", 0), 0u);
    EXPECT_EQ(ftp->requests().at(0).remoteFileDescription, "desc");
}

TEST(EbookService, StateCommandsWaitForTheAnswerAndInstallIsAnEbookJob) {
    auto executor = std::make_shared<RecordingExecutor>();
    auto adapter = std::make_shared<ScriptedAdapter>(A::fileTrans);
    EbookService service(QZBLESessionID("s"), engineWith({adapter}), executor);
    service.notifyTransferStarted();
    service.notifyTransferFinished(true);
    service.notifyTransferFinished(false);
    // The three state commands send one frame each, in call order; the last differs from the
    // second only in its final byte, set by the true or false argument.
    EXPECT_EQ(executor->frames(),
              hxs({"EA 00 05 00 19 01 00 00", "EA 00 05 00 19 01 01 00", "EA 00 05 00 19 01 01 01"}));
    // Each state command waits for an answer, but none is tied to a particular response header or
    // command.
    for (const auto& command : executor->commands()) {
        EXPECT_TRUE(command.expectsResponse);
        EXPECT_EQ(command.expectedResponseHeader, std::nullopt);
        EXPECT_EQ(command.expectedResponseCommand, std::nullopt);
    }
    // install makes an ebook-kind job with the "ebook-" prefix and passes the byte count, 77,
    // through unchanged.
    ASSERT_FALSE(drain(service.install("/b/book.zip", A::fileTrans, 77)).error);
    const auto request = adapter->requests().at(0);
    EXPECT_EQ(request.kind, QZTransferKind::ebook);
    EXPECT_EQ(request.taskID.rfind("ebook-", 0), 0u);
    EXPECT_EQ(request.totalBytes, 77);
}

TEST(QZResourcePackageBuilder, ArchivesFollowTheStoredZipLayout) {
    TempDir dir;
    const auto avatar =
        QZResourcePackageBuilder::buildWechatAvatar({1, 2, 3}, dir.path() / "out" / "avatar.zip");
    const Bytes archive = readAll(avatar);
    // Size 155 = local header 30 + name 27 + data 3 (60), plus central entry 46 + name 27 (73),
    // plus end record 22.
    ASSERT_EQ(archive.size(), 155u);
    EXPECT_EQ(le32(archive, 0), 0x04034B50u);
    // Offset 14 of the local header holds the CRC-32, which must match the builder's crc32 of the
    // stored bytes.
    EXPECT_EQ(le32(archive, 14), QZResourcePackageBuilder::crc32(Bytes{1, 2, 3}));
    EXPECT_EQ(le32(archive, 14), 0x55BC801Du);  // the published CRC-32 of 01 02 03
    EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 57), "dyn/wechat_msg/user_img.bin");
    // The end-of-central-directory record is the archive's last 22 bytes.
    const std::size_t end = archive.size() - 22;
    EXPECT_EQ(le32(archive, end), 0x06054B50u);
    // Offset 10 is the entry count (1), offset 12 is the central directory size (73) and offset 16
    // is its start (60), right after the single local entry.
    EXPECT_EQ(le16(archive, end + 10), 1);
    EXPECT_EQ(le32(archive, end + 12), 73u);
    EXPECT_EQ(le32(archive, end + 16), 60u);

    const auto emojis =
        readAll(QZResourcePackageBuilder::buildWechatEmojis({{1}, {2, 3}}, dir.path() / "e.zip"));
    // The first local entry is 30 + 26 + 1 = 57 bytes: header, "emoji_0.bin" path and one data
    // byte. The second local entry therefore starts at 57.
    const std::size_t firstLocal = 30 + std::string("dyn/wechat_msg/emoji_0.bin").size() + 1;
    // The central directory start, read from the end record, plus 46 + 26 for the first central
    // entry gives the start of the second central entry.
    const std::size_t secondCentral = le32(emojis, emojis.size() - 22 + 16) + 46 + 26;
    EXPECT_EQ(std::string(emojis.begin() + firstLocal + 30, emojis.begin() + firstLocal + 56),
              "dyn/wechat_msg/emoji_1.bin");
    // Offset 42 of a central entry is its local-header offset, which must point at the second
    // local entry, 57.
    EXPECT_EQ(le32(emojis, secondCentral + 42), firstLocal);

    // An entry with no data has both its CRC, at offset 14, and its compressed size, at offset 18,
    // set to zero.
    const auto empty = QZResourcePackageBuilder::storedZipArchive({{"e", {}}});
    EXPECT_EQ(le32(empty, 14), 0u);
    EXPECT_EQ(le32(empty, 18), 0u);
    EXPECT_EQ(QZResourcePackageBuilder::crc32({}), 0u);
}

TEST(QZResourcePackageBuilder, EbookEntriesAndRefusals) {
    TempDir dir;
    const auto text = dir.write("book.txt", {'h', 'i'});
    // The flag picks the folder: false gives "ex/ebook/", true gives "dyn/ebook/".
    for (const auto& [nand, name] :
         {std::pair{false, "ex/ebook/book.txt"}, std::pair{true, "dyn/ebook/book.txt"}}) {
        const auto archive =
            readAll(QZResourcePackageBuilder::buildEbook(text, nand, dir.path() / "book.zip"));
        // Offset 26 of the local header holds the name length, so the name is read from byte 30
        // onward.
        EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 30 + le16(archive, 26)), name);
    }
    // Nothing is written when the text cannot be read or there are no emojis; an existing package stays.
    const auto target = dir.path() / "keep.zip";
    (void)QZResourcePackageBuilder::buildWechatQRCode({9}, target);
    // Holds the QR package's bytes, so the file can be shown unchanged after the two failing
    // builds.
    const auto before = readAll(target);
    // A missing text file fails as a filesystem_error thrown through buildEbook.
    EXPECT_THROW((void)QZResourcePackageBuilder::buildEbook(dir.path() / "none.txt", true, target),
                 std::filesystem::filesystem_error);
    // An empty emoji list is refused with a vendor error before anything is written.
    EXPECT_EQ(settingstest::errorOf([&] { (void)QZResourcePackageBuilder::buildWechatEmojis({}, target); }),
              QZBLEError::vendorFailedMessage("emoji images must not be empty"));
    EXPECT_EQ(readAll(target), before);
    // The kept package grants no permissions to others.
    EXPECT_EQ((std::filesystem::status(target).permissions() & std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace qzble::installtest
