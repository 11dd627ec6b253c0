#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/channels/payment/QZPayCodeControlRequest.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;

/// The payment transport of one session: takes the device's pay-code control requests out of the
/// inbound frames and publishes them on its control stream. Inbound file routes and the answers
/// to requests are not built yet, so no file-trans frame is taken.
class QZPaymentTransportCoordinator {
  public:
    using SendFile = std::function<void(const QZFileTransSendRequest&)>;
    using EnsureFileTransAvailable = std::function<void()>;
    using PerformWatchedFileTransOperation = std::function<void(const std::function<void()>&)>;

    QZPaymentTransportCoordinator(
        std::shared_ptr<BLECommandExecutor> executor, SendFile sendFile,
        EnsureFileTransAvailable ensureFileTransAvailable,
        PerformWatchedFileTransOperation performWatchedFileTransOperation,
        async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation);

    /// True when the frame is the transport's own: a pay-code control request (EA xx 04 00 23 OP
    /// and one more byte, OP 01, 02 or 04), which gets a new token and goes out on the control
    /// stream. False for every other frame and for every frame once disconnected.
    bool handleInbound(const Bytes& frame);

    /// Once: marks the transport disconnected, forgets its pending tokens and ends the control
    /// stream.
    void handleSessionDisconnected();

    bool isDisconnected() const;
    std::size_t pendingTokenCount() const;

    const SendFile& sendFile() const { return sendFile_; }
    const EnsureFileTransAvailable& ensureFileTransAvailable() const { return ensureFileTransAvailable_; }
    const PerformWatchedFileTransOperation& performWatchedFileTransOperation() const {
        return performWatchedFileTransOperation_;
    }

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    SendFile sendFile_;
    EnsureFileTransAvailable ensureFileTransAvailable_;
    PerformWatchedFileTransOperation performWatchedFileTransOperation_;
    async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation_;
    mutable std::mutex lock_;
    std::map<std::string, QZPayCodeControlOperation> pendingTokens_;
    bool isDisconnected_ = false;
};

}  // namespace qzble
