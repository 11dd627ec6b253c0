/*
 * Implements the Nordic route's transfer. The package path is checked on the calling thread, and
 * then a background task runs the provider's DFU and forwards its percentages into the returned
 * stream.
 */
#include "qzble/transfer/QZNordicDFUTransferAdapter.hpp"

#include <filesystem>
#include <system_error>

#include "qzble/async/Task.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/transfer/NordicDFUTransferProvider.hpp"
#include "qzble/transfer/detail/PercentProgress.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> QZNordicDFUTransferAdapter::transfer(
    const TransferRequest& request) {
    auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
    // The `error_code` overload of `status` does not throw. A missing path, a directory or a
    // failed lookup all end the stream at once, before any task starts.
    std::error_code error;
    const auto status = std::filesystem::status(request.path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        out.finishThrowing(QZBLEError::transferFailed("nordic dfu file does not exist: " + request.path));
        return std::move(stream);
    }
    // The provider and the request are captured by value, so the task keeps them alive after this
    // call returns.
    async::Task<void> task([provider = provider_, request, out = out] {
        try {
            auto input = provider->startDFU(
                NordicDFUTransferRequest{request.sessionID, request.path, request.deviceName});
            detail::forwardPercentages(std::move(input), request, out,
                                       "nordic dfu provider ended before 100 percent");
        } catch (...) {
            // Any throw from `startDFU` or from forwarding ends the stream with that error instead
            // of escaping the task.
            out.finish(detachedCurrentError());
        }
    });
    // When the consumer ends the stream, the task is cancelled.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
