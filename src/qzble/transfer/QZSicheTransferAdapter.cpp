/*
 * Routes each transfer kind to one of three places: the host's watch-face provider, its DFU
 * provider or the generic adapter. A stream is built in one of two ways. For a missing provider it
 * is already failed. Otherwise it is fed by a background task, which is cancelled when the
 * consumer ends the stream. Watch-face byte counts are clamped and relabelled, while DFU
 * percentages go through the shared percent forwarder.
 */
#include "qzble/transfer/QZSicheTransferAdapter.hpp"

#include <algorithm>

#include "qzble/async/Task.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/transfer/SicheDFUPlanner.hpp"
#include "qzble/transfer/SicheDFUTransferProvider.hpp"
#include "qzble/transfer/SicheWatchfaceTransferProvider.hpp"
#include "qzble/transfer/detail/PercentProgress.hpp"

namespace qzble {

namespace {

using ProgressStream = async::AsyncThrowingStream<QZTransferProgress>;

// Returns a stream already finished with `error`, so the reader sees the failure on its first read
// and no task is started.
ProgressStream failedAtOnce(QZBLEError error) {
    auto [stream, out] = ProgressStream::makeStream();
    out.finishThrowing(std::move(error));
    return std::move(stream);
}

template <class Body>
ProgressStream runInTask(Body body) {
    auto [stream, out] = ProgressStream::makeStream();
    // `body` writes into the copied continuation. Any exception it throws becomes the stream's
    // finishing error.
    async::Task<void> task([body = std::move(body), out = out] {
        try {
            body(out);
        } catch (...) {
            out.finish(detachedCurrentError());
        }
    });
    // Ending the returned stream from the reading side cancels the task.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace

ProgressStream QZSicheTransferAdapter::transfer(const TransferRequest& request) {
    namespace Type = SicheWatchfaceFileType;
    // Navigation, barrage, ebook and generic-file requests break out of the switch to the generic
    // route. So does any value that matches no case.
    switch (request.kind) {
        case QZTransferKind::dial:
            return watchface(request, Type::dialplate, false);
        case QZTransferKind::music:
            // Music is the only kind sent with byte alignment.
            return watchface(request, Type::backgroundMusic, true);
        case QZTransferKind::app:
            return watchface(request, Type::javascript, false);
        case QZTransferKind::customDial:
        case QZTransferKind::gallery:
        case QZTransferKind::avatar:
        case QZTransferKind::ring:
            return watchface(request, Type::custom, false);
        case QZTransferKind::ota:
            return dfu(request);
        case QZTransferKind::navigation:
        case QZTransferKind::barrage:
        case QZTransferKind::ebook:
        case QZTransferKind::genericFile:
            break;
    }
    if (!genericFileTransfer_) {
        return failedAtOnce(QZBLEError::vendorFailed("Siche generic file transfer adapter unavailable"));
    }
    return genericFileTransfer_->transfer(request);
}

ProgressStream QZSicheTransferAdapter::watchface(const TransferRequest& request, std::int64_t fileType,
                                                 bool withByteAlign) const {
    // The provider is checked before a task is made, so a missing provider fails at once.
    if (!watchfaceProvider_) {
        return failedAtOnce(QZBLEError::vendorFailed("Siche watchface transfer provider unavailable"));
    }
    return runInTask([provider = watchfaceProvider_, highSpeed = highSpeedModeProvider_,
                      identifier = deviceIdentifier_, request, fileType,
                      withByteAlign](const ProgressStream::Continuation& out) {
        // The high-speed answer is read once, inside the task; an empty function counts as false.
        const bool highSpeedMode = highSpeed ? highSpeed() : false;
        auto input = provider->pushWatchface(
            SicheWatchfaceTransferRequest{request.sessionID, identifier, fileType, request.path,
                                          request.totalBytes, withByteAlign, highSpeedMode});
        bool reachedTotal = false;
        while (auto value = input.next()) {
            // A provider total of 0 or less falls back to the request's size. For example, with
            // total 0, request 1000 bytes and current 1200, the total becomes 1000 and sent
            // becomes min(1200, 1000) = 1000. A negative current gives 0.
            const std::int64_t total = value->total > 0 ? value->total : request.totalBytes;
            const std::int64_t sent =
                std::min(std::max<std::int64_t>(value->current, 0), std::max<std::int64_t>(total, 0));
            // A total below 1 never counts as reached. Once set, the flag stays set even if later
            // values fall below the total.
            if (total >= 1 && sent == total) reachedTotal = true;
            auto progress = detail::requestProgress(request, QZTransferState::transferring, sent);
            progress.adapter = QZTransferAdapterKind::siche;
            progress.totalBytes = total;
            out.yield(std::move(progress));
        }
        // If no value reached the total, the stream ends with an error and no completed record is
        // sent.
        if (!reachedTotal) {
            out.finishThrowing(
                QZBLEError::transferFailed("Siche watchface provider ended before reaching total bytes"));
            return;
        }
        // The completed record carries the request's byte count, not the provider's last total.
        out.yield(detail::requestProgress(request, QZTransferState::completed, request.totalBytes));
        out.finish();
    });
}

ProgressStream QZSicheTransferAdapter::dfu(const TransferRequest& request) const {
    if (!dfuProvider_)
        return failedAtOnce(QZBLEError::vendorFailed("Siche DFU transfer provider unavailable"));
    // The package is parsed on the calling thread, before the task exists.
    std::optional<SicheDFUPackageInfo> packageInfo;
    try {
        packageInfo = SicheDFUPlanner::packageInfo(request.path, request.deviceType,
                                                   *SicheDFUPlanner::defaultFileManager());
    } catch (...) {
        // An unreadable package still goes to the provider, without a description.
    }
    SicheDFUTransferRequest dfuRequest{request.sessionID,  deviceIdentifier_,  request.path,
                                       request.deviceName, request.deviceType, std::move(packageInfo)};
    // The prepared request is moved into the task, so `startDFU` gets the description parsed
    // above.
    return runInTask([provider = dfuProvider_, dfuRequest = std::move(dfuRequest),
                      request](const ProgressStream::Continuation& out) {
        detail::forwardPercentages(provider->startDFU(dfuRequest), request, out,
                                   "Siche DFU provider ended before 100 percent");
    });
}

}  // namespace qzble
