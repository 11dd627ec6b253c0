/*
 * Sends e-book files as one-file jobs on the session's transfer engine, frames the start and
 * finish reports the device answers, and packs resource files into stored ZIP archives. The
 * archive is built whole in memory. Each entry's local header and data are appended to one buffer,
 * while its central-directory record, holding that header's offset, goes to a second buffer. The
 * second buffer is then appended after the first and closed with the end record. The build helpers
 * name each entry by its device path and write the result through writeFileAtomically.
 */
#include "qzble/install/EbookService.hpp"

#include <zlib.h>

#include <limits>

#include "qzble/install/detail/InstallSupport.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/FrameCodec.hpp"
#include "qzble/support/PrivateFiles.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "qzble/transfer/TransferTaskID.hpp"

namespace qzble {

namespace fs = std::filesystem;

namespace {

// The payload is 01, phase, result inside an extended feature-channel frame with command 0x19; the
// caller waits up to 5 seconds for the answer.
BLECommand stateCommand(std::uint8_t phase, std::uint8_t result) {
    BLECommand command;
    const Bytes payload{0x01, phase, result};
    command.data = frame::extendedFrame(frame::kFeatureChannel, 0x19, payload);
    command.expectsResponse = true;
    command.timeout = 5.0;
    return command;
}

// Written as both the made-by and the needed-to-extract version in the headers.
constexpr std::uint16_t kVersion = 20;

// Raised while the archive is still in memory, so no partial archive reaches disk.
[[noreturn]] void tooLarge(const std::string& what) {
    throw QZBLEError::vendorFailedMessage("resource package: " + what + " does not fit the archive format");
}

}  // namespace

async::AsyncThrowingStream<QZTransferProgress> EbookService::install(const std::string& path,
                                                                     QZTransferAdapterKind adapter,
                                                                     std::int64_t totalBytes) const {
    // The task id takes the prefix "ebook-"; the path, adapter and size pass straight through.
    return transferEngine_->start(TransferRequest{
        transferTaskID("ebook-"), sessionID_, QZTransferKind::ebook, adapter, path, totalBytes, std::nullopt,
        std::nullopt, std::nullopt, 1, true, std::nullopt, std::nullopt, std::nullopt});
}

void EbookService::notifyTransferStarted() const {
    (void)executor_->execute(stateCommand(0, 0));
}

void EbookService::notifyTransferFinished(bool success) const {
    (void)executor_->execute(stateCommand(1, success ? 0 : 1));
}

std::uint32_t QZResourcePackageBuilder::crc32(ByteView data) {
    // crc32 with a null buffer returns zlib's starting value, and each piece continues from the
    // previous result, so splitting the input gives the same CRC as a single call.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib counts in uInt; feed large inputs in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t offset = 0; offset < data.size(); offset += kPiece) {
        const auto count = std::min(kPiece, data.size() - offset);
        crc = ::crc32(crc, data.data() + offset, static_cast<uInt>(count));
    }
    return static_cast<std::uint32_t>(crc);
}

void QZResourcePackageBuilder::appendUInt16LE(Bytes& buffer, std::uint16_t value) {
    buffer.push_back(static_cast<std::uint8_t>(value & 0xFF));
    buffer.push_back(static_cast<std::uint8_t>(value >> 8));
}

void QZResourcePackageBuilder::appendUInt32LE(Bytes& buffer, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes QZResourcePackageBuilder::storedZipArchive(const std::vector<Entry>& entries) {
    if (entries.size() > 0xFFFF) tooLarge("more than 65535 entries");
    Bytes local;
    Bytes central;
    for (const auto& entry : entries) {
        if (entry.data.size() > 0xFFFFFFFFu) tooLarge("an entry over 4294967295 bytes");
        if (entry.name.size() > 0xFFFF) tooLarge("an entry name over 65535 bytes");
        // Checked before each entry so that its local-header offset fits the 32-bit field it is
        // cast into.
        if (local.size() > 0xFFFFFFFFu) tooLarge("an archive offset beyond 32 bits");
        const auto offset = static_cast<std::uint32_t>(local.size());
        const auto crc = crc32(entry.data);
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        const auto nameLength = static_cast<std::uint16_t>(entry.name.size());

        appendUInt32LE(local, 0x04034B50);
        appendUInt16LE(local, kVersion);
        appendUInt16LE(local, 0);  // flags
        appendUInt16LE(local, 0);  // stored
        appendUInt16LE(local, 0);  // time
        appendUInt16LE(local, 0);  // date
        appendUInt32LE(local, crc);
        // Stored entries are not compressed, so the compressed and uncompressed sizes are both the
        // data length.
        appendUInt32LE(local, size);
        appendUInt32LE(local, size);
        appendUInt16LE(local, nameLength);
        appendUInt16LE(local, 0);  // extra
        local.insert(local.end(), entry.name.begin(), entry.name.end());
        local.insert(local.end(), entry.data.begin(), entry.data.end());

        appendUInt32LE(central, 0x02014B50);
        appendUInt16LE(central, kVersion);  // made by
        appendUInt16LE(central, kVersion);  // needed
        appendUInt16LE(central, 0);
        appendUInt16LE(central, 0);
        appendUInt16LE(central, 0);
        appendUInt16LE(central, 0);
        appendUInt32LE(central, crc);
        appendUInt32LE(central, size);
        appendUInt32LE(central, size);
        appendUInt16LE(central, nameLength);
        appendUInt16LE(central, 0);  // extra
        appendUInt16LE(central, 0);  // comment
        appendUInt16LE(central, 0);  // disk
        appendUInt16LE(central, 0);  // internal attributes
        appendUInt32LE(central, 0);  // external attributes
        // Points the reader back at this entry's local header.
        appendUInt32LE(central, offset);
        central.insert(central.end(), entry.name.begin(), entry.name.end());
    }
    // Checked again after the loop, since the last entry's data can push either part past 32 bits.
    if (local.size() > 0xFFFFFFFFu || central.size() > 0xFFFFFFFFu)
        tooLarge("an archive offset beyond 32 bits");
    Bytes archive = std::move(local);
    // Example: one entry named "a" with 3 bytes gives a 30-byte header plus 1 + 3 bytes, so the
    // central directory starts at 34. Its 46 + 1 byte record and the 22-byte end record bring the
    // total to 103 bytes.
    const auto centralOffset = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), central.begin(), central.end());
    appendUInt32LE(archive, 0x06054B50);
    appendUInt16LE(archive, 0);
    appendUInt16LE(archive, 0);
    // The entry count on this disk and in total; the check at the top keeps both within 16 bits.
    appendUInt16LE(archive, static_cast<std::uint16_t>(entries.size()));
    appendUInt16LE(archive, static_cast<std::uint16_t>(entries.size()));
    appendUInt32LE(archive, static_cast<std::uint32_t>(central.size()));
    appendUInt32LE(archive, centralOffset);
    appendUInt16LE(archive, 0);
    return archive;
}

fs::path QZResourcePackageBuilder::writeStoredZipArchive(const std::vector<Entry>& entries,
                                                         const fs::path& outputURL) {
    const Bytes archive = storedZipArchive(entries);
    // A bare file name is written into the current directory.
    const fs::path folder = outputURL.has_parent_path() ? outputURL.parent_path() : fs::path(".");
    fs::create_directories(folder);
    (void)writeFileAtomically(folder, outputURL.filename().string(), archive);
    return outputURL;
}

fs::path QZResourcePackageBuilder::buildEbook(const fs::path& txtURL, bool nand, const fs::path& outputURL) {
    Bytes text = detail::readWholeFile(txtURL.string());
    const std::string name = std::string(nand ? "dyn" : "ex") + "/ebook/" + txtURL.filename().string();
    return writeStoredZipArchive({{name, std::move(text)}}, outputURL);
}

fs::path QZResourcePackageBuilder::buildWechatAvatar(const Bytes& data, const fs::path& outputURL) {
    return writeStoredZipArchive({{"dyn/wechat_msg/user_img.bin", data}}, outputURL);
}

fs::path QZResourcePackageBuilder::buildWechatQRCode(const Bytes& data, const fs::path& outputURL) {
    return writeStoredZipArchive({{"dyn/wechat_msg/qr_code.bin", data}}, outputURL);
}

fs::path QZResourcePackageBuilder::buildWechatEmojis(const std::vector<Bytes>& images,
                                                     const fs::path& outputURL) {
    if (images.empty()) throw QZBLEError::vendorFailedMessage("emoji images must not be empty");
    std::vector<Entry> entries;
    entries.reserve(images.size());
    // Names follow list order: three images give emoji_0.bin, emoji_1.bin and emoji_2.bin.
    for (std::size_t i = 0; i < images.size(); ++i)
        entries.push_back({"dyn/wechat_msg/emoji_" + std::to_string(i) + ".bin", images[i]});
    return writeStoredZipArchive(entries, outputURL);
}

}  // namespace qzble
