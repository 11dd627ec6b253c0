#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {
class BLECommandExecutor;
struct BLECommand;
}  // namespace qzble

namespace qzble::detail {

/// A copy of the exception being handled, in an exception object of its own: the handled one is
/// destroyed by this thread when its handler ends, and sharing it with the consumer's thread would
/// order that only through the runtime's own reference count.
std::exception_ptr detachedError();

/// Runs `body` on a task of its own that feeds a new unbounded stream, and returns the stream at
/// once. The body's exception ends the stream with that error, a normal return finishes it, and
/// ending the stream from the consumer's side cancels the task.
template <class T>
async::AsyncThrowingStream<T> runStreamTask(
    std::function<void(const typename async::AsyncThrowingStream<T>::Continuation&)> body) {
    auto [stream, out] = async::AsyncThrowingStream<T>::makeStream();
    async::Task<void> task([out = out, body = std::move(body)] {
        try {
            body(out);
            out.finish();
        } catch (...) {
            out.finish(detachedError());
        }
    });
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

/// Passes every value of `from` to `to`, in order; rethrows the error `from` ends with.
template <class T>
void forwardAll(async::AsyncThrowingStream<T>& from,
                const typename async::AsyncThrowingStream<T>::Continuation& to) {
    while (auto value = from.next()) (void)to.yield(std::move(*value));
}

/// Forwards one job's progress; a job whose last value is failed or cancelled becomes an error
/// (the value's own, else `QZBLEError` with `what`), so that no step after it reports success.
void forwardJob(async::AsyncThrowingStream<QZTransferProgress> job,
                const async::AsyncThrowingStream<QZTransferProgress>::Continuation& out,
                const std::string& what);

/// The whole file; throws `std::filesystem::filesystem_error` when it cannot be read.
Bytes readWholeFile(const std::string& path);

/// The file's size from its attributes, without reading it; throws `std::filesystem::filesystem_error`.
std::int64_t fileSizeAt(const std::string& path);

/// Sends `command` and ignores the outcome. It runs on a task of its own, so a transfer that is
/// being cancelled still tells the device that it ended.
void executeIgnoringOutcome(const std::shared_ptr<BLECommandExecutor>& executor, const BLECommand& command);

/// The same, for a command whose failure matters: the error is rethrown, but cancellation of
/// the calling task does not stop the command from going out.
void executeShielded(const std::shared_ptr<BLECommandExecutor>& executor, const BLECommand& command);

}  // namespace qzble::detail
