#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class TransferEngine;

/// E-book packages sent through the session's transfer engine, and the start and finish reports
/// the device may be told around them (the service does not send them around an install by
/// itself). Immutable; any task may call it.
class EbookService {
  public:
    EbookService(QZBLESessionID sessionID, std::shared_ptr<TransferEngine> transferEngine,
                 std::shared_ptr<BLECommandExecutor> executor)
        : sessionID_(std::move(sessionID)),
          transferEngine_(std::move(transferEngine)),
          executor_(std::move(executor)) {}
    EbookService(const EbookService&) = delete;
    EbookService& operator=(const EbookService&) = delete;

    const QZBLESessionID& sessionID() const { return sessionID_; }
    const std::shared_ptr<TransferEngine>& transferEngine() const { return transferEngine_; }
    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// A one-file job of kind ebook ("ebook-<seconds since 1970>") on the engine.
    async::AsyncThrowingStream<QZTransferProgress> install(const std::string& path,
                                                           QZTransferAdapterKind adapter,
                                                           std::int64_t totalBytes) const;
    /// EA 00 05 00 19 01 00 00; returns once the device answered.
    void notifyTransferStarted() const;
    /// EA 00 05 00 19 01 01 00 (success) or 01 01 (failure); returns once the device answered.
    void notifyTransferFinished(bool success) const;

  private:
    QZBLESessionID sessionID_;
    std::shared_ptr<TransferEngine> transferEngine_;
    std::shared_ptr<BLECommandExecutor> executor_;
};

/// Packs resource files into the stored (uncompressed) ZIP packages the device unpacks at fixed
/// device paths. Entries are named with their device path; CRC-32 comes from zlib. Archives are
/// built in memory and written atomically, so an existing package stays as it was when writing
/// fails. Input beyond the ZIP fields (an entry over 4 GiB, a name over 65535 bytes, more than
/// 65535 entries, an archive beyond 32-bit offsets) is refused before anything is written.
class QZResourcePackageBuilder {
  public:
    struct Entry {
        std::string name;
        Bytes data;
    };

    QZResourcePackageBuilder() = delete;

    /// "dyn/ebook/<file name>" (nand) or "ex/ebook/<file name>"; the text file is read first.
    static std::filesystem::path buildEbook(const std::filesystem::path& txtURL, bool nand,
                                            const std::filesystem::path& outputURL);
    static std::filesystem::path buildWechatAvatar(const Bytes& data, const std::filesystem::path& outputURL);
    static std::filesystem::path buildWechatQRCode(const Bytes& data, const std::filesystem::path& outputURL);
    /// "dyn/wechat_msg/emoji_<i>.bin" each; an empty list is refused.
    static std::filesystem::path buildWechatEmojis(const std::vector<Bytes>& images,
                                                   const std::filesystem::path& outputURL);

    /// The archive of `entries`, in order, written to `outputURL` (its folders made as needed).
    static std::filesystem::path writeStoredZipArchive(const std::vector<Entry>& entries,
                                                       const std::filesystem::path& outputURL);
    /// The archive's bytes.
    static Bytes storedZipArchive(const std::vector<Entry>& entries);
    static std::uint32_t crc32(ByteView data);
    static void appendUInt16LE(Bytes& buffer, std::uint16_t value);
    static void appendUInt32LE(Bytes& buffer, std::uint32_t value);
};

}  // namespace qzble
