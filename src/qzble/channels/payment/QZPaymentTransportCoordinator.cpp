#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"

#include <utility>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/UUID.hpp"

namespace qzble {

namespace {

std::optional<QZPayCodeControlOperation> controlRequest(const Bytes& frame) {
    if (frame.size() != 7) return std::nullopt;
    ByteReader reader(frame);
    const auto header = reader.readU8();
    (void)reader.readU8();  // length, high byte: not examined
    const auto lengthLow = reader.readU8();
    const auto channel = reader.readU8();
    const auto command = reader.readU8();
    const auto operation = reader.readU8();
    if (header != 0xEA || lengthLow != 0x04 || channel != 0x00 || command != 0x23 || !operation)
        return std::nullopt;
    switch (*operation) {
        case 0x01:
            return QZPayCodeControlOperation::connect;
        case 0x02:
            return QZPayCodeControlOperation::close;
        case 0x04:
            return QZPayCodeControlOperation::read;
        default:
            return std::nullopt;
    }
}

}  // namespace

QZPaymentTransportCoordinator::QZPaymentTransportCoordinator(
    std::shared_ptr<BLECommandExecutor> executor, SendFile sendFile,
    EnsureFileTransAvailable ensureFileTransAvailable,
    PerformWatchedFileTransOperation performWatchedFileTransOperation,
    async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation)
    : executor_(std::move(executor)),
      sendFile_(std::move(sendFile)),
      ensureFileTransAvailable_(std::move(ensureFileTransAvailable)),
      performWatchedFileTransOperation_(std::move(performWatchedFileTransOperation)),
      controlContinuation_(std::move(controlContinuation)) {}

bool QZPaymentTransportCoordinator::handleInbound(const Bytes& frame) {
    const auto operation = controlRequest(frame);
    QZPayCodeControlRequest request;
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_ || !operation) return false;
        request = QZPayCodeControlRequest{*operation, UUID::random().uuidString()};
        pendingTokens_.emplace(request.token, *operation);
        // Yields never wait; under the lock so that no request overtakes the end of the stream.
        (void)controlContinuation_.yield(request);
    }
    return true;
}

void QZPaymentTransportCoordinator::handleSessionDisconnected() {
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_) return;
        isDisconnected_ = true;
        pendingTokens_.clear();
    }
    controlContinuation_.finish();
}

bool QZPaymentTransportCoordinator::isDisconnected() const {
    std::lock_guard guard(lock_);
    return isDisconnected_;
}

std::size_t QZPaymentTransportCoordinator::pendingTokenCount() const {
    std::lock_guard guard(lock_);
    return pendingTokens_.size();
}

}  // namespace qzble
