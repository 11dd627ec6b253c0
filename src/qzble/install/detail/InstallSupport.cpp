/*
 * Helpers shared by the install flows. `runStreamTask` and `forwardJob` relay progress between
 * streams. `detachedError` copies the exception being handled so another thread can receive it.
 * The file helpers report failures as filesystem_error, and the shielded send lets a command go
 * out even while its caller is being cancelled.
 */
#include "qzble/install/detail/InstallSupport.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "qzble/async/Cancellation.hpp"
#include "qzble/install/FileInstallTypes.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DetachedError.hpp"

namespace qzble::detail {

void forwardJob(async::AsyncThrowingStream<QZTransferProgress> job,
                const async::AsyncThrowingStream<QZTransferProgress>::Continuation& out,
                const std::string& what) {
    // Only the last value decides the outcome, so earlier failed values in the stream do not
    // matter.
    std::optional<QZTransferProgress> last;
    while (auto value = job.next()) {
        last = *value;
        (void)out.yield(std::move(*value));
    }
    // A cancelled flow sees the job's stream just stop; it must not go on as if the job had ended.
    async::checkCancellation();
    // A job that ended without yielding any value counts as success.
    if (!last) return;
    if (last->state == QZTransferState::failed)
        throw last->error.value_or(QZBLEError::transferFailedMessage(what + " failed"));
    if (last->state == QZTransferState::cancelled)
        throw last->error.value_or(QZBLEError::cancelledMessage(what + " cancelled"));
}

// Must be called inside a catch handler, since `throw;` rethrows the exception in flight. A
// FileInstallError keeps its own type; everything else goes through `detachedCurrentError`.
std::exception_ptr detachedError() {
    try {
        throw;
    } catch (const FileInstallError& e) {
        return std::make_exception_ptr(e);
    } catch (...) {
        return detachedCurrentError();
    }
}

Bytes readWholeFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        // A path that exists but is not a regular file (a directory, say) leaves no error code, so
        // no_such_file_or_directory is supplied.
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw fs::filesystem_error("cannot read file", path, error);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // End of file only sets eofbit; `bad()` is set by a real read failure.
    if (in.bad())
        throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

std::int64_t fileSizeAt(const std::string& path) {
    // Throws for a missing path or a directory; the value is never negative for a regular file.
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}

void executeShielded(const std::shared_ptr<BLECommandExecutor>& executor, const BLECommand& command) {
    // `value()` blocks until the separate task ends and rethrows its error.
    async::Task<void>([executor, command] { (void)executor->execute(command); }).value();
}

void executeIgnoringOutcome(const std::shared_ptr<BLECommandExecutor>& executor, const BLECommand& command) {
    // Every exception is swallowed, including one from the shielded task itself.
    try {
        executeShielded(executor, command);
    } catch (...) {
    }
}

}  // namespace qzble::detail
