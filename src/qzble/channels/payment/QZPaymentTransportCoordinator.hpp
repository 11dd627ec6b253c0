#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/channels/payment/QZFileTransInboundAssembler.hpp"
#include "qzble/channels/payment/QZFileTransRoute.hpp"
#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/channels/payment/QZPayCodeControlRequest.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
class QZBLELogger;
class QZFileTransRouteRegistration;

/// The payment transport of one session. It takes from the inbound frames the device's pay-code
/// control requests (always, while connected) and the file frames 0xA0/0xA1 (only while a route
/// is registered or a file is in progress; otherwise they go on to the file-transfer service),
/// answers them, delivers completed files to the one route that claims them, and sends payment
/// files through the file-trans channel.
///
/// Threading: every operation may be called from any thread; state is guarded by one mutex that
/// is never held while writing to the device, waiting on the channel, or running host code. The
/// packet router feeds `handleInbound` one frame at a time. Route handlers run on tasks of their
/// own, which hold the coordinator weakly. Tokens come from the secure random source and are
/// never logged, nor are file payloads.
class QZPaymentTransportCoordinator : public std::enable_shared_from_this<QZPaymentTransportCoordinator> {
  public:
    using SendFile = std::function<void(const QZFileTransSendRequest&)>;
    using EnsureFileTransAvailable = std::function<void()>;
    using PerformWatchedFileTransOperation = std::function<void(const std::function<void()>&)>;
    /// Runs on a task of its own; sees that task's cancellation when its route goes away.
    using RouteHandler = std::function<void(const QZReceivedFile&)>;

    /// The control stream must keep the newest this many unread requests: a request pushed out
    /// of the buffer loses its token with it.
    static constexpr std::size_t kControlRequestBufferLimit = 16;

    struct PendingToken {
        struct Control {
            QZPayCodeControlOperation operation = QZPayCodeControlOperation::connect;
            friend bool operator==(const Control&, const Control&) = default;
        };
        struct FileDelivery {
            std::string routeID;
            friend bool operator==(const FileDelivery&, const FileDelivery&) = default;
        };
        std::variant<Control, FileDelivery> value;
        friend bool operator==(const PendingToken&, const PendingToken&) = default;
    };

    QZPaymentTransportCoordinator(
        std::shared_ptr<BLECommandExecutor> executor, SendFile sendFile,
        EnsureFileTransAvailable ensureFileTransAvailable,
        PerformWatchedFileTransOperation performWatchedFileTransOperation,
        async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation,
        std::shared_ptr<QZBLELogger> logger = nullptr);
    ~QZPaymentTransportCoordinator();
    QZPaymentTransportCoordinator(const QZPaymentTransportCoordinator&) = delete;
    QZPaymentTransportCoordinator& operator=(const QZPaymentTransportCoordinator&) = delete;

    /// Registers an inbound route. The same route again returns its registration (the new
    /// handler is not used). Throws `disconnectedDuringCommand`, the channel's failure,
    /// `emptyRoute` or `conflictingRoute`.
    std::shared_ptr<QZFileTransRouteRegistration> registerRoute(const QZFileTransRoute& route,
                                                                RouteHandler handler);
    /// Removes the route, forgets its outstanding delivery tokens and cancels their handlers.
    void unregisterRoute(const std::string& id);
    /// Sends one file to the device in the channel's turn. Throws `disconnectedDuringCommand`, the
    /// channel's failure, "invalid FileTrans metadata", or the sender's failure.
    void send(const QZFileTransSendRequest& request);

    /// True when the frame is the transport's own (see the class comment); it then goes nowhere
    /// else. Returns after the frame's acknowledgement, if any, is written.
    bool handleInbound(const Bytes& frame);
    /// Answers a control request; its token is consumed whatever follows. Throws
    /// `disconnectedDuringCommand`, `invalidToken` (unknown, used, or of another operation) or
    /// the write's failure.
    void respond(const QZPayCodeControlRequest& request, QZPayCodeControlResult result);
    /// Answers a delivered file; the token is consumed whatever follows.
    void respondToFileWrite(const std::string& deliveryToken, QZPayCodeControlResult result);
    /// Once: forgets routes, tokens and the file in progress, cancels delivery handlers and ends
    /// the control stream.
    void handleSessionDisconnected();

    bool isDisconnected() const;
    std::size_t pendingTokenCount() const;
    std::size_t routeCount() const;
    bool isReceivingFile() const;

    const SendFile& sendFile() const { return sendFile_; }
    const EnsureFileTransAvailable& ensureFileTransAvailable() const { return ensureFileTransAvailable_; }
    const PerformWatchedFileTransOperation& performWatchedFileTransOperation() const {
        return performWatchedFileTransOperation_;
    }

  private:
    struct RouteEntry {
        QZFileTransRoute route;
        RouteHandler handler;
        std::shared_ptr<QZFileTransRouteRegistration> registration;
    };

    void dispatch(QZFileTransInboundAssembler::File file);
    void finishDelivery(const std::string& token);
    void write(const Bytes& frame) const;
    void ensureConnected() const;

    const std::shared_ptr<BLECommandExecutor> executor_;
    const SendFile sendFile_;
    const EnsureFileTransAvailable ensureFileTransAvailable_;
    const PerformWatchedFileTransOperation performWatchedFileTransOperation_;
    const async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation_;
    const std::shared_ptr<QZBLELogger> logger_;

    mutable std::mutex lock_;
    std::map<std::string, RouteEntry> routes_;
    std::map<std::string, PendingToken> pendingTokens_;
    std::map<std::string, async::Task<void>> deliveryTasks_;
    QZFileTransInboundAssembler fileAssembler_;
    /// The tokens of the last requests yielded, oldest first: the stream's buffer is always a
    /// suffix of them, so the one a full buffer drops is the oldest here.
    std::deque<std::string> recentControlTokens_;
    bool isDisconnected_ = false;
};

}  // namespace qzble
