/*
 * Runs transfers through registered TransferAdapters and relays each one as a single progress
 * stream. start checks the configuration and looks up the adapter, emits queued and preparing,
 * then launches a task running forward. forward relays the adapter's values until one terminal
 * value and ends the stream. Tasks are tracked in the shared RunningTasks so
 * cancelRunningTransfers can reach them, and ending the consumer's stream cancels the task.
 * runPackagedJob wraps start with device commands run on a BLECommandExecutor before the transfer
 * and after its success or failure.
 */
#include "qzble/transfer/TransferEngine.hpp"

#include <string>
#include <utility>
#include <vector>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/RunningTasks.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/support/ErrorText.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble {

namespace {

using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;
using ProgressFeed = ProgressStream::Continuation;

// Identity fields and totalBytes come from the request; only state, sentBytes and error vary.
QZTransferProgress identityOf(const TransferRequest& request, QZTransferState state, std::int64_t sentBytes,
                              std::optional<QZBLEError> error = std::nullopt) {
    return QZTransferProgress{request.taskID, request.sessionID, request.kind,       request.adapter,
                              state,          sentBytes,         request.totalBytes, std::move(error)};
}

bool isTerminal(QZTransferState state) {
    return state == QZTransferState::completed || state == QZTransferState::failed ||
           state == QZTransferState::cancelled;
}

/// Forwards the adapter's stream until its one terminal value (see the header).
void forward(const std::shared_ptr<TransferAdapter>& adapter, const TransferRequest& request,
             const ProgressFeed& out) {
    // Kept so a stream that ends without a terminal value still reports how far it got.
    std::int64_t lastSent = 0;
    try {
        auto input = adapter->transfer(request);
        while (auto value = input.next()) {
            lastSent = value->sentBytes;
            if (value->state == QZTransferState::completed) {
                out.yield(std::move(*value));
                out.finish();
                return;
            }
            if (value->state == QZTransferState::failed || value->state == QZTransferState::cancelled) {
                // A failed or cancelled value without an error gets a generic one. It keeps the
                // adapter's sentBytes but takes its identity fields from the request.
                if (!value->error) {
                    const bool failed = value->state == QZTransferState::failed;
                    value =
                        identityOf(request, value->state, value->sentBytes,
                                   failed ? QZBLEError::transferFailed("transfer adapter reported failure")
                                          : QZBLEError::cancelled("transfer adapter reported cancellation"));
                }
                out.yield(std::move(*value));
                out.finish();
                return;
            }
            // Any other state, queued and preparing included, is relabelled transferring, so those
            // two appear only from start.
            value->state = QZTransferState::transferring;
            out.yield(std::move(*value));
        }
        // A cancelled wait ends the adapter's stream without a terminal value.
        async::checkCancellation();
        out.yield(identityOf(request, QZTransferState::failed, lastSent,
                             QZBLEError::transferFailed("transfer adapter ended without terminal state")));
        out.finish();
    } catch (const async::CancellationError&) {
        // Reports sentBytes 0, not lastSent.
        out.yield(
            identityOf(request, QZTransferState::cancelled, 0, QZBLEError::cancelled("transfer cancelled")));
        out.finish();
    } catch (...) {
        auto error = detachedCurrentError();
        // The consumer sees this failed value, and then the stream ends throwing the original
        // error.
        out.yield(identityOf(request, QZTransferState::failed, 0,
                             QZBLEError::transferFailed(describeError(error))));
        out.finish(std::move(error));
    }
}

void cancelTaskOnTermination(const ProgressFeed& out, const async::Task<void>& task) {
    // Captures the task by value and cancels it on any termination, including the consumer ending
    // the stream.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
}

}  // namespace

TransferEngine::TransferEngine(std::vector<std::shared_ptr<TransferAdapter>> adapters,
                               Configuration configuration)
    : configuration_(configuration), running_(std::make_shared<async::RunningTasks>()) {
    // Null entries are skipped and each kind is read once. The first duplicate kind throws, so the
    // whole construction fails.
    for (auto& adapter : adapters) {
        if (!adapter) continue;
        const QZTransferAdapterKind kind = adapter->kind();
        if (!adapters_.emplace(kind, std::move(adapter)).second) {
            throw QZBLEError::vendorFailed("duplicate transfer adapter kind: " + std::string(toString(kind)));
        }
    }
}

std::shared_ptr<TransferAdapter> TransferEngine::adapter(QZTransferAdapterKind kind) const {
    auto it = adapters_.find(kind);
    return it == adapters_.end() ? nullptr : it->second;
}

ProgressStream TransferEngine::start(const TransferRequest& request) const {
    auto [stream, out] = ProgressStream::makeStream();
    // otaEnabled matters only for OTA requests. A refusal ends the stream with an error before any
    // value.
    if (!configuration_.transferEnabled ||
        (request.kind == QZTransferKind::ota && !configuration_.otaEnabled)) {
        out.finishThrowing(QZBLEError::unsupported());
        return std::move(stream);
    }
    auto adapter = this->adapter(request.adapter);
    if (!adapter) {
        out.finishThrowing(QZBLEError::vendorFailed("transfer adapter unavailable: " +
                                                    std::string(toString(request.adapter))));
        return std::move(stream);
    }
    // Buffered before the task starts, so these two always precede every adapter value.
    out.yield(identityOf(request, QZTransferState::queued, 0));
    out.yield(identityOf(request, QZTransferState::preparing, 0));
    const auto ticket = running_->ticket();
    // The task holds its own adapter pointer and request copy, so neither depends on the caller's
    // lifetime.
    async::Task<void> task([adapter, request, out = out] { forward(adapter, request, out); });
    cancelTaskOnTermination(out, task);
    running_->add(task, ticket);
    return std::move(stream);
}

void TransferEngine::cancelRunningTransfers() const {
    running_->cancelAll();
}

ProgressStream TransferEngine::runPackagedJob(PackagedTransferJob job,
                                              std::shared_ptr<BLECommandExecutor> executor) {
    auto [stream, out] = ProgressStream::makeStream();
    // Keeps the engine alive while the task runs; this requires the engine to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    async::Task<void> task([self, job = std::move(job), executor, out = out] {
        const auto run = [&](const std::vector<PackagedTransferCommand>& commands) {
            for (const auto& command : commands) executor->execute(command.command());
        };
        // The after-failure commands; their own failure replaces whatever was pending.
        const auto runAfterFailure = [&]() -> bool {
            try {
                run(job.afterFailure);
                return true;
            } catch (...) {
                out.finish(detachedCurrentError());
                return false;
            }
        };
        try {
            // If this fails, the transfer never starts and no after-failure commands run.
            run(job.beforeTransfer);
        } catch (...) {
            out.finish(detachedCurrentError());
            return;
        }
        // A refusal from start ends this stream with an error. next() throws it, and the outer
        // catch runs the after-failure commands.
        auto transfer = self->start(job.request);
        try {
            while (auto value = transfer.next()) {
                if (!isTerminal(value->state)) {
                    out.yield(std::move(*value));
                    continue;
                }
                if (value->state == QZTransferState::completed) {
                    try {
                        run(job.afterSuccess);
                    } catch (...) {
                        // The completed value is withheld. The after-failure commands run, then
                        // the stream ends with the after-success error, unless those commands
                        // failed first.
                        const auto error = std::current_exception();
                        if (runAfterFailure()) out.finish(error);
                        return;
                    }
                    out.yield(std::move(*value));
                    out.finish();
                    return;
                }
                // A failed or cancelled value is passed on only after the after-failure commands
                // succeed.
                if (runAfterFailure()) {
                    out.yield(std::move(*value));
                    out.finish();
                }
                return;
            }
            if (runAfterFailure()) {
                out.finishThrowing(QZBLEError::vendorFailed("transfer ended without terminal state"));
            }
        } catch (...) {
            const auto error = std::current_exception();
            if (runAfterFailure()) out.finish(error);
        }
    });
    // This task is not added to running_, so cancelRunningTransfers reaches only the inner
    // transfer started by start.
    cancelTaskOnTermination(out, task);
    return std::move(stream);
}

}  // namespace qzble
