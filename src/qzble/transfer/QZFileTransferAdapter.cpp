/*
 * Adapts a file-transfer service to the library's progress stream. Each transfer call picks the
 * remote file type and description, then starts a task that may first take a concurrency gate,
 * reads the whole file, builds a service from the factory and relays its send events as progress
 * records. Ending the stream from the consumer side cancels the task, and the gate stays held
 * until the task returns.
 */
#include "qzble/transfer/QZFileTransferAdapter.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/transfer/FileTransferConcurrencyGate.hpp"
#include "qzble/transfer/FileTransferService.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {

namespace {

// Loads the file into memory in one piece. A failed open reports errno, or ENOENT when errno is
// zero, and a stream error during the read reports an I/O error, both thrown as filesystem errors.
Bytes readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::filesystem::filesystem_error(
            "cannot read file", path, std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    }
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw std::filesystem::filesystem_error("cannot read file", path,
                                                std::make_error_code(std::errc::io_error));
    }
    return data;
}

/// Releases a held gate exactly once, whatever way the transfer ends.
class GateHold {
  public:
    explicit GateHold(std::shared_ptr<FileTransferConcurrencyGate> gate) : gate_(std::move(gate)) {}
    ~GateHold() {
        if (gate_) gate_->release();
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

  private:
    std::shared_ptr<FileTransferConcurrencyGate> gate_;
};

}  // namespace

std::string_view QZFileTransferAdapter::defaultDescription(QZTransferKind kind) {
    switch (kind) {
        case QZTransferKind::dial:
            return "dial";
        case QZTransferKind::customDial:
            return "custom_dial";
        case QZTransferKind::ota:
            return "ota";
        case QZTransferKind::music:
            return "music";
        case QZTransferKind::app:
            return "app";
        case QZTransferKind::gallery:
            return "gallery";
        case QZTransferKind::avatar:
            return "avatar";
        case QZTransferKind::navigation:
            return "navigation";
        case QZTransferKind::ring:
            return "ring";
        case QZTransferKind::barrage:
            return "barrage";
        case QZTransferKind::ebook:
            return "ebook";
        case QZTransferKind::genericFile:
            return "file";
    }
    return "file";
}

// Scales a progress fraction to a byte count within 0..totalBytes. NaN, infinite or non-positive
// products give 0, products at or past the total give the total, and others round to nearest, so
// 0.3334 of 10 bytes gives 3 and 1.2 of 1000 bytes gives 1000.
std::int64_t QZFileTransferAdapter::sentBytes(double fraction, std::int64_t totalBytes) {
    const double scaled = fraction * static_cast<double>(totalBytes);
    if (!std::isfinite(scaled) || scaled <= 0) return 0;
    if (scaled >= static_cast<double>(totalBytes)) return totalBytes;
    return std::clamp<std::int64_t>(std::llround(scaled), 0, totalBytes);
}

async::AsyncThrowingStream<QZTransferProgress> QZFileTransferAdapter::transfer(
    const TransferRequest& request) {
    // A configured override wins, then the request's own remote type; otherwise avatar and barrage
    // transfers use type 2 and every other kind uses type 0.
    const std::uint8_t fileType =
        fileTypeOverride_        ? *fileTypeOverride_
        : request.remoteFileType ? *request.remoteFileType
        : (request.kind == QZTransferKind::avatar || request.kind == QZTransferKind::barrage)
            ? std::uint8_t{2}
            : std::uint8_t{0};
    const std::string description =
        request.remoteFileDescription.value_or(std::string(defaultDescription(request.kind)));

    auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
    // The task captures everything by value, including the factory and gate, and takes no pointer
    // to the adapter.
    async::Task<void> task([request, fileType, description, out = out, kind = kind_,
                            factory = serviceFactory_, gate = concurrencyGate_, blockSize = blockSize_,
                            mtu = mtu_] {
        // Engaged only after a successful acquire, so a failed acquire never releases a gate it
        // did not take.
        std::optional<GateHold> hold;
        if (gate) {
            try {
                gate->acquire();
            } catch (...) {
                out.finish(detachedCurrentError());
                return;
            }
            hold.emplace(gate);
            // A cancellation that arrived while waiting for the gate ends the stream with
            // CancellationError before the file is read; the hold still releases the gate.
            if (async::isCancelled()) {
                out.finishThrowing(async::CancellationError());
                return;
            }
        }
        std::shared_ptr<FileTransferService> service;
        Bytes data;
        try {
            data = readWholeFile(request.path);
            service = factory();
        } catch (...) {
            out.finish(detachedCurrentError());
            return;
        }
        // Without an explicit remote name, the local path's last component is sent, so
        // /tmp/x/dial.bin is sent as dial.bin.
        const std::string name =
            request.remoteFileName.value_or(std::filesystem::path(request.path).filename().string());
        auto events = service->send(fileType, name, description, std::move(data), blockSize, mtu);
        while (auto event = events.next()) {
            if (const auto* progress = event->get_if<FileTransferSendEvent::Progress>()) {
                out.yield(QZTransferProgress{
                    request.taskID, request.sessionID, request.kind, kind, QZTransferState::transferring,
                    sentBytes(progress->value, request.totalBytes), request.totalBytes, std::nullopt});
            } else if (const auto* failed = event->get_if<FileTransferSendEvent::Failed>()) {
                // Handed over whole: this thread keeps no reference that the consumer's reads
                // of the error would race with when it is released.
                auto error = failed->error;
                event.reset();
                out.finish(std::move(error));
                return;
            } else {
                // Any event that is neither progress nor failure counts as completion: a final
                // record reports every byte sent, then the stream ends normally.
                out.yield(QZTransferProgress{request.taskID, request.sessionID, request.kind, request.adapter,
                                             QZTransferState::completed, request.totalBytes,
                                             request.totalBytes, std::nullopt});
                out.finish();
                return;
            }
        }
        if (async::isCancelled()) {
            // The consumer went away: the send must be over before the gate passes on, or its
            // packets would interleave with the next job's on the link.
            service->cancel();
            service->waitForSendToEnd();
        }
        // Ends normally without a completed record, whether or not the send was cancelled above.
        out.finish();
    });
    // Any termination of the stream, whatever its cause, cancels the task; the task checks for
    // this after taking the gate and after the event loop ends.
    out.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble
