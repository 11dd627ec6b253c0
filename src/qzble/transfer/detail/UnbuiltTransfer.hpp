#pragma once

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZTransferProgress.hpp"

namespace qzble::detail {

/// The progress stream of a route whose transfers are not built yet: it ends at once with
/// `QZBLEError::unsupported`, before any progress.
inline async::AsyncThrowingStream<QZTransferProgress> unbuiltTransfer() {
    auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
    feed.finishThrowing(QZBLEError::unsupported());
    return std::move(stream);
}

}  // namespace qzble::detail
