/*
 * Replays the fixed byte counts as transferring updates for the request, then a completed update
 * at its total, all yielded before the stream is returned.
 */
#include "qzble/transfer/FakeTransferAdapter.hpp"

#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {

async::AsyncThrowingStream<QZTransferProgress> FakeTransferAdapter::transfer(const TransferRequest& request) {
    auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
    // Holds request by reference and is used only within this call.
    const auto progress = [&request](QZTransferState state, std::int64_t sent) {
        return QZTransferProgress{request.taskID, request.sessionID,  request.kind, request.adapter, state,
                                  sent,           request.totalBytes, std::nullopt};
    };
    for (const auto sent : emittedBytes_) out.yield(progress(QZTransferState::transferring, sent));
    out.yield(progress(QZTransferState::completed, request.totalBytes));
    out.finish();
    return std::move(stream);
}

}  // namespace qzble
