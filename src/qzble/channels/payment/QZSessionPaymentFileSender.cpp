/*
 * Sends a payment payload by first writing it to a private temporary file and then handing that
 * file's path to the session's transfer engine as a one-file transfer. PrivateFile owns both the
 * directory and the file and removes them in its destructor. A throw at any step after creation,
 * including one from the progress loop, therefore leaves nothing behind.
 */
#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {

namespace {

// Wraps the current errno. Callers restore errno first wherever cleanup calls in between could
// have changed it.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A fresh directory only this process can enter, holding one file created exclusively (0600,
// never through a link), so that nobody else can read or replace the payment payload. Both go
// when the guard does, on every way out of a send.
struct PrivateFile {
    std::filesystem::path directory;
    std::filesystem::path path;

    explicit PrivateFile(const Bytes& payload) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qz-payment-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700. On
        // failure nothing exists yet, so there is nothing to remove.
        if (!::mkdtemp(pattern.data())) throwErrno("payment file directory");
        directory = pattern;
        path = directory / ("qz-payment-" + UUID::random().uuidString() + ".bin");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // errno is saved because remove() makes file-system calls that may overwrite it before
            // throwErrno reads it.
            const int saved = errno;
            remove();
            errno = saved;
            throwErrno("payment file");
        }
        std::size_t written = 0;
        while (written < payload.size()) {
            const auto n = ::write(fd, payload.data() + written, payload.size() - written);
            // A write interrupted by a signal is retried, and a short write just advances the
            // offset and loops.
            if (n < 0 && errno == EINTR) continue;
            // A count of zero, or a negative count other than EINTR, is a failure. The descriptor
            // is closed and the half-written file and directory are removed before throwing.
            if (n <= 0) {
                const int saved = errno;
                ::close(fd);
                remove();
                errno = saved;
                throwErrno("payment file");
            }
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ~PrivateFile() { remove(); }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // The file is removed first, because std::filesystem::remove only deletes an empty directory.
    // Both errors are ignored so that this can run from the destructor.
    void remove() const noexcept {
        if (!path.empty()) QZSessionPaymentFileSender::removeTemporaryFile(path);
        std::error_code ignored;
        std::filesystem::remove(directory, ignored);
    }
};

}  // namespace

void QZSessionPaymentFileSender::attach(std::shared_ptr<TransferEngine> transferEngine) {
    std::lock_guard guard(lock_);
    transferEngine_ = std::move(transferEngine);
}

std::shared_ptr<TransferEngine> QZSessionPaymentFileSender::transferEngine() const {
    std::lock_guard guard(lock_);
    return transferEngine_;
}

void QZSessionPaymentFileSender::send(const QZFileTransSendRequest& request,
                                      const QZBLESessionID& sessionID) {
    // The engine is copied out under the lock and used without it, so a concurrent attach does not
    // change the engine of a send already in progress.
    const auto engine = transferEngine();
    if (!engine) throw QZBLEError::vendorFailedMessage("payment file transport unavailable");
    // Constructed after the engine check, so no file is written while no engine is attached. It is
    // destroyed on every exit from send.
    const PrivateFile file(request.payload);
    const TransferRequest transfer{"qz-payment-" + UUID::random().uuidString(),
                                   sessionID,
                                   QZTransferKind::genericFile,
                                   QZTransferAdapterKind::fileTrans,
                                   file.path.string(),
                                   static_cast<std::int64_t>(request.payload.size()),
                                   request.name,
                                   request.description,
                                   request.type,
                                   1,
                                   true,
                                   std::nullopt,
                                   std::nullopt,
                                   std::nullopt};
    auto progress = engine->start(transfer);
    bool completed = false;
    // Reads progress until the stream ends. Completion is only recorded, so the loop still drains
    // the stream. Failure or cancellation throws at once, and the guard then removes the file.
    while (auto value = progress.next()) {
        if (value->state == QZTransferState::completed) {
            completed = true;
        } else if (value->state == QZTransferState::failed || value->state == QZTransferState::cancelled) {
            if (value->error) throw *value->error;
            throw QZBLEError::vendorFailedMessage("payment file transfer failed");
        }
    }
    // A stream that ends after reporting only other states counts as a failure.
    if (!completed) throw QZBLEError::vendorFailedMessage("payment file transfer ended without completion");
}

void QZSessionPaymentFileSender::removeTemporaryFile(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qzble
