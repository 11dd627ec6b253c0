#include "qzble/transfer/TransferEngine.hpp"

#include <string>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {

TransferEngine::TransferEngine(std::vector<std::shared_ptr<TransferAdapter>> adapters,
                               Configuration configuration)
    : configuration_(configuration) {
    for (auto& adapter : adapters) {
        if (!adapter) continue;
        const QZTransferAdapterKind kind = adapter->kind();
        if (!adapters_.emplace(kind, std::move(adapter)).second) {
            throw QZBLEError::vendorFailedMessage("duplicate transfer adapter kind: " +
                                                  std::string(toString(kind)));
        }
    }
}

std::shared_ptr<TransferAdapter> TransferEngine::adapter(QZTransferAdapterKind kind) const {
    auto it = adapters_.find(kind);
    return it == adapters_.end() ? nullptr : it->second;
}

namespace {

QZTransferProgress progressOf(const TransferRequest& request, QZTransferState state, std::int64_t sentBytes,
                              std::optional<QZBLEError> error) {
    return QZTransferProgress{request.taskID, request.sessionID, request.kind,       request.adapter,
                              state,          sentBytes,         request.totalBytes, std::move(error)};
}

using Feed = async::AsyncThrowingStream<QZTransferProgress>::Continuation;

void forward(TransferAdapter& adapter, const TransferRequest& request, const Feed& feed) {
    std::int64_t lastSent = 0;
    try {
        auto progress = adapter.transfer(request);
        while (auto value = progress.next()) {
            lastSent = value->sentBytes;
            switch (value->state) {
                case QZTransferState::completed:
                    (void)feed.yield(*value);
                    feed.finish();
                    return;
                case QZTransferState::failed:
                case QZTransferState::cancelled:
                    if (!value->error) {
                        value =
                            progressOf(request, value->state, value->sentBytes,
                                       value->state == QZTransferState::failed
                                           ? QZBLEError::transferFailed("transfer adapter reported failure")
                                           : QZBLEError::cancelled("transfer adapter reported cancellation"));
                    }
                    (void)feed.yield(*value);
                    feed.finish();
                    return;
                default:
                    value->state = QZTransferState::transferring;
                    (void)feed.yield(*value);
            }
        }
        (void)feed.yield(
            progressOf(request, QZTransferState::failed, lastSent,
                       QZBLEError::transferFailed("transfer adapter ended without terminal state")));
        feed.finish();
    } catch (const async::CancellationError&) {
        (void)feed.yield(
            progressOf(request, QZTransferState::cancelled, 0, QZBLEError::cancelled("transfer cancelled")));
        feed.finish();
    } catch (const std::exception& error) {
        (void)feed.yield(
            progressOf(request, QZTransferState::failed, 0, QZBLEError::transferFailed(error.what())));
        feed.finish(std::current_exception());
    } catch (...) {
        (void)feed.yield(
            progressOf(request, QZTransferState::failed, 0, QZBLEError::transferFailed("unknown error")));
        feed.finish(std::current_exception());
    }
}

}  // namespace

async::AsyncThrowingStream<QZTransferProgress> TransferEngine::start(const TransferRequest& request) const {
    auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
    if (!configuration_.transferEnabled ||
        (request.kind == QZTransferKind::ota && !configuration_.otaEnabled)) {
        feed.finishThrowing(QZBLEError::unsupported());
        return std::move(stream);
    }
    auto route = adapter(request.adapter);
    if (!route) {
        feed.finishThrowing(QZBLEError::vendorFailedMessage("transfer adapter unavailable: " +
                                                            std::string(toString(request.adapter))));
        return std::move(stream);
    }
    (void)feed.yield(progressOf(request, QZTransferState::queued, 0, std::nullopt));
    (void)feed.yield(progressOf(request, QZTransferState::preparing, 0, std::nullopt));
    async::Task<void> task([route, request, feed] { forward(*route, request, feed); });
    feed.setOnTermination([task](async::StreamTermination) mutable { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
