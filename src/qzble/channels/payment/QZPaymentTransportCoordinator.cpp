/*
 * Runs the payment channel for one session. Inbound frames enter through handleInbound: a control
 * request gets a random token and is pushed to the host's request stream, while file frames feed
 * the assembler, whose acknowledgement is written and whose completed file is dispatched to the
 * single matching route on a task of its own. Each token waits in pendingTokens_ until respond or
 * respondToFileWrite spends it, its route is unregistered, or the session ends. Shared state is
 * guarded by lock_, while writes, handler runs and task cancellation happen outside it.
 * handleSessionDisconnected tears everything down once; afterwards calls throw
 * disconnectedDuringCommand and inbound frames are not taken.
 */
#include "qzble/channels/payment/QZPaymentTransportCoordinator.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "qzble/channels/payment/QZFileTransRouteRegistration.hpp"
#include "qzble/channels/payment/QZPaymentTransportError.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/support/ByteReader.hpp"
#include "qzble/support/SecureRandom.hpp"

namespace qzble {

namespace {

// The operation byte of a reply to a delivered file; controlRequest never parses 0x03, so it
// cannot be confused with a control request.
constexpr std::uint8_t kFileDeliveryOperation = 0x03;
// Counted with size(), so it limits UTF-8 bytes, not characters.
constexpr std::size_t kMaximumTextBytes = 255;

std::optional<QZPayCodeControlOperation> controlRequest(const Bytes& frame) {
    if (frame.size() != 7) return std::nullopt;
    const ByteReader reader(frame);
    // Byte 1 (length, high byte) and byte 6 are not examined.
    if (!reader.byteIs(0, 0xEA) || !reader.byteIs(2, 0x04) || !reader.byteIs(3, 0x00) ||
        !reader.byteIs(4, 0x23))
        return std::nullopt;
    // The fallback 0 matches no case, so a missing byte also yields nothing.
    switch (reader.u8At(5).value_or(0)) {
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

// Only the first byte is checked; the assembler parses the rest.
bool isFileFrame(const Bytes& frame) {
    return !frame.empty() && (frame[0] == 0xA0 || frame[0] == 0xA1);
}

// For example, answering connect with success gives EA 00 04 00 23 01 01; failure puts FF in the
// last byte.
Bytes controlReply(std::uint8_t operation, QZPayCodeControlResult result) {
    return {0xEA, 0x00, 0x04, 0x00, 0x23, operation, rawValue(result)};
}

// Control and delivery tokens share pendingTokens_, so a single lookup finds either kind.
std::string newToken() {
    return secureRandomUUID().uuidString();
}

// Values come out in the set's order; the result is empty when the route has no selector on that
// field.
std::vector<std::string> valuesOf(const QZFileTransRoute& route, QZFileTransRouteSelectorField field) {
    std::vector<std::string> values;
    for (const auto& selector : route.selectors)
        if (selector.field == field) values.push_back(selector.exactValue);
    return values;
}

// Whether the two routes could both claim one file.
bool conflicts(const QZFileTransRoute& a, const QZFileTransRoute& b) {
    // With two all-of routes, a file satisfies both unless some field both constrain has no common
    // value; for example {name=a} and {name=a, description=x} conflict, while {name=a} and
    // {name=b} do not.
    if (a.requiresAllSelectors && b.requiresAllSelectors) {
        for (auto field : {QZFileTransRouteSelectorField::name, QZFileTransRouteSelectorField::description}) {
            const auto left = valuesOf(a, field);
            const auto right = valuesOf(b, field);
            // A field that only one route constrains cannot separate them, because the other route
            // accepts any value there.
            if (left.empty() || right.empty()) continue;
            const bool shared = std::any_of(left.begin(), left.end(), [&right](const std::string& value) {
                return std::find(right.begin(), right.end(), value) != right.end();
            });
            if (!shared) return false;  // this field tells them apart
        }
        return true;
    }
    // If either route is any-of, they count as conflicting only when they share an identical
    // selector, meaning the same field and the same value.
    return std::any_of(
        a.selectors.begin(), a.selectors.end(),
        [&b](const QZFileTransRouteSelector& selector) { return b.selectors.count(selector) > 0; });
}

// All-of needs every selector to hold and any-of needs at least one; registerRoute rejects empty
// selector sets, so all_of never matches vacuously.
bool matches(const QZFileTransRoute& route, const QZFileTransInboundAssembler::File& file) {
    const auto holds = [&file](const QZFileTransRouteSelector& selector) {
        const std::string& text =
            selector.field == QZFileTransRouteSelectorField::name ? file.name : file.description;
        return text == selector.exactValue;
    };
    return route.requiresAllSelectors ? std::all_of(route.selectors.begin(), route.selectors.end(), holds)
                                      : std::any_of(route.selectors.begin(), route.selectors.end(), holds);
}

// Device text in a log line: quoted, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& text) {
    // Escapes use upper-case hex, so a newline becomes \x0A and a quote \x22; bytes of 0x80 and
    // above pass through unchanged, which keeps UTF-8 readable.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void logLine(const std::shared_ptr<QZBLELogger>& logger, QZBLELogLevel level, const std::string& message) {
    // Logging is optional, and a throwing logger is swallowed, so a log line never interrupts its
    // caller.
    if (!logger) return;
    try {
        logger->log(level, message);
    } catch (...) {
    }
}

}  // namespace

QZPaymentTransportCoordinator::QZPaymentTransportCoordinator(
    std::shared_ptr<BLECommandExecutor> executor, SendFile sendFile,
    EnsureFileTransAvailable ensureFileTransAvailable,
    PerformWatchedFileTransOperation performWatchedFileTransOperation,
    async::AsyncStream<QZPayCodeControlRequest>::Continuation controlContinuation,
    std::shared_ptr<QZBLELogger> logger)
    : executor_(std::move(executor)),
      sendFile_(std::move(sendFile)),
      ensureFileTransAvailable_(std::move(ensureFileTransAvailable)),
      performWatchedFileTransOperation_(std::move(performWatchedFileTransOperation)),
      controlContinuation_(std::move(controlContinuation)),
      logger_(std::move(logger)) {}

QZPaymentTransportCoordinator::~QZPaymentTransportCoordinator() = default;

// Checks the flag only at this moment; callers that release the lock afterwards check again, as
// registerRoute does.
void QZPaymentTransportCoordinator::ensureConnected() const {
    std::lock_guard guard(lock_);
    if (isDisconnected_) throw QZBLEError::disconnectedDuringCommand();
}

// Sent as a command that expects no answer; the result is discarded, but any exception from
// execute reaches the caller, which handleInbound catches.
void QZPaymentTransportCoordinator::write(const Bytes& frame) const {
    (void)executor_->execute(commands::unanswered(frame));
}

std::shared_ptr<QZFileTransRouteRegistration> QZPaymentTransportCoordinator::registerRoute(
    const QZFileTransRoute& route, RouteHandler handler) {
    // Connection and channel availability are checked outside the lock, before the route's own
    // shape.
    ensureConnected();
    ensureFileTransAvailable_();
    if (route.id.empty() || route.selectors.empty()) throw QZPaymentTransportError::emptyRoute();

    std::lock_guard guard(lock_);
    // The channel check let other operations run: the session may have ended meanwhile.
    if (isDisconnected_) throw QZBLEError::disconnectedDuringCommand();
    // Re-registering an id with equal selectors and mode returns the existing handle and discards
    // the new handler; the same id with a different definition throws.
    if (const auto it = routes_.find(route.id); it != routes_.end()) {
        const auto& existing = it->second.route;
        if (existing.selectors == route.selectors &&
            existing.requiresAllSelectors == route.requiresAllSelectors)
            return it->second.registration;
        throw QZPaymentTransportError::conflictingRoute();
    }
    // A new id is rejected if conflicts() flags it against any registered route; dispatch delivers
    // only when exactly one route matches.
    for (const auto& [id, entry] : routes_)
        if (conflicts(entry.route, route)) throw QZPaymentTransportError::conflictingRoute();
    // weak_from_this yields an empty pointer unless the coordinator is owned by a shared_ptr, and
    // in that case close() could not unregister.
    auto registration = std::make_shared<QZFileTransRouteRegistration>(route.id, weak_from_this());
    routes_.emplace(route.id, RouteEntry{route, std::move(handler), registration});
    return registration;
}

void QZPaymentTransportCoordinator::unregisterRoute(const std::string& id) {
    std::optional<RouteEntry> removed;  // released after the lock: it holds host code
    // Tasks of this route's deliveries in flight; they are cancelled only after the lock is
    // released.
    std::vector<async::Task<void>> cancelled;
    {
        std::lock_guard guard(lock_);
        const auto it = routes_.find(id);
        if (it == routes_.end()) return;
        removed = std::move(it->second);
        routes_.erase(it);
        // Every pending delivery token of this route is removed, so a handler answering later gets
        // invalidToken; control tokens are kept.
        for (auto token = pendingTokens_.begin(); token != pendingTokens_.end();) {
            const auto* delivery = std::get_if<PendingToken::FileDelivery>(&token->second.value);
            if (!delivery || delivery->routeID != id) {
                ++token;
                continue;
            }
            if (const auto task = deliveryTasks_.find(token->first); task != deliveryTasks_.end()) {
                cancelled.push_back(task->second);
                deliveryTasks_.erase(task);
            }
            token = pendingTokens_.erase(token);
        }
    }
    // Cancelled outside the lock, because a task's clean-up, finishDelivery, takes lock_; by then
    // it finds no entries and does nothing.
    for (const auto& task : cancelled) task.cancel();
}

void QZPaymentTransportCoordinator::send(const QZFileTransSendRequest& request) {
    ensureConnected();
    ensureFileTransAvailable_();
    // For example, an empty name, a 256-byte name or an empty payload throws before anything is
    // sent, while a 255-byte name with an empty description passes.
    if (request.name.empty() || request.name.size() > kMaximumTextBytes ||
        request.description.size() > kMaximumTextBytes || request.payload.empty())
        throw QZBLEError::protocolInvalidMessage("invalid FileTrans metadata");
    // The channel's watchdog may give up on the operation while it still runs: it owns its copies.
    performWatchedFileTransOperation_([sendFile = sendFile_, request] { sendFile(request); });
    // Rechecked after the transfer, so a session that ended or a channel that vanished meanwhile
    // is reported even if the transfer itself returned.
    ensureConnected();
    ensureFileTransAvailable_();
}

// Returns true when the frame was taken here: a control request, or a file frame while a route
// exists or a file is in progress. After a disconnect it returns false for every frame.
bool QZPaymentTransportCoordinator::handleInbound(const Bytes& frame) {
    // Parsed before the lock, since it only reads the frame.
    const auto operation = controlRequest(frame);
    QZFileTransInboundAssembler::Event event;
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_) return false;
        if (operation) {
            QZPayCodeControlRequest request{*operation, newToken()};
            // The token is registered before the yield, so a reader that answers at once already
            // finds it.
            pendingTokens_.emplace(request.token, PendingToken{PendingToken::Control{*operation}});
            // Yields never wait; under the lock so that no request overtakes the end of the stream
            // and the buffer stays a suffix of the recent tokens.
            switch (controlContinuation_.yield(request)) {
                case async::YieldResult::enqueued:
                    break;
                // The stream shed its oldest unread request to stay within the limit. With 16
                // tokens recorded, the front one is that request, so its token is withdrawn
                // (answering it throws invalidToken), and the list drops to 15 before the new one
                // is pushed.
                case async::YieldResult::dropped:
                    if (recentControlTokens_.size() >= kControlRequestBufferLimit) {
                        pendingTokens_.erase(recentControlTokens_.front());
                        recentControlTokens_.pop_front();
                    }
                    break;
                // No reader will ever see the request, so its token is withdrawn, but the frame
                // still counts as taken.
                case async::YieldResult::terminated:
                    pendingTokens_.erase(request.token);
                    return true;
            }
            recentControlTokens_.push_back(request.token);
            // Tokens leaving this list stay pending; only respond or a disconnect removes them.
            if (recentControlTokens_.size() > kControlRequestBufferLimit) recentControlTokens_.pop_front();
            return true;
        }
        // With no route and no transfer in progress, file frames are left untaken and
        // unacknowledged; a transfer already under way keeps going even if its routes were closed.
        if (routes_.empty() && !fileAssembler_.isReceiving()) return false;
        if (!isFileFrame(frame)) return false;
        // Fed under the lock, which serializes the assembler's state against concurrent callers.
        event = fileAssembler_.handle(frame);
    }
    // Written outside the lock, so a slow write holds up no other operation.
    if (event.acknowledgement) {
        try {
            write(*event.acknowledgement);
        } catch (...) {
            // The device repeats what it did not hear acknowledged; a file it completed is not
            // delivered, since the device cannot have seen it accepted.
            return true;
        }
    }
    if (event.file) dispatch(std::move(*event.file));
    return true;
}

// Counts matching routes under the lock and delivers only when exactly one matches and the session
// is still up; zero or several matches, or a disconnect, end in a warning that carries the file's
// type, name and description.
void QZPaymentTransportCoordinator::dispatch(QZFileTransInboundAssembler::File file) {
    std::size_t matching = 0;
    {
        std::lock_guard guard(lock_);
        const RouteEntry* claimant = nullptr;
        for (const auto& [id, entry] : routes_) {
            if (!matches(entry.route, file)) continue;
            ++matching;
            claimant = &entry;
        }
        // For example, with any-of routes {name=a} and {description=x}, which share no selector
        // and so were allowed together, a file with name a and description x matches both,
        // matching is 2, and the file is dropped.
        if (matching == 1 && !isDisconnected_) {
            const std::string token = newToken();
            // The token is pending before the task starts, so the handler can call
            // respondToFileWrite at once.
            pendingTokens_.emplace(token, PendingToken{PendingToken::FileDelivery{claimant->route.id}});
            QZReceivedFile received{file.type, std::move(file.name), std::move(file.description),
                                    std::move(file.payload), token};
            // Started under the lock so that the task's own clean-up finds its entry.
            deliveryTasks_.emplace(token,
                                   async::Task<void>([weak = weak_from_this(), handler = claimant->handler,
                                                      received = std::move(received)] {
                                       // The task owns copies of the handler and the file, and
                                       // holds the coordinator only weakly, so it does not keep
                                       // the coordinator alive.
                                       try {
                                           handler(received);
                                       } catch (...) {
                                           // A handler's failure ends its delivery only.
                                       }
                                       // Removes the delivery token if the handler never answered,
                                       // and removes this task's entry.
                                       if (auto self = weak.lock())
                                           self->finishDelivery(received.deliveryToken);
                                   }));
            return;
        }
    }
    // Reached only when nothing was moved out of file, so its text is still whole.
    logLine(logger_, QZBLELogLevel::warning,
            "payment file dropped: matching routes=" + std::to_string(matching) +
                " type=" + std::to_string(file.type) + " name=" + quoted(file.name) +
                " description=" + quoted(file.description));
}

// Only a delivery token is erased here; a control token with the same text would be left alone.
void QZPaymentTransportCoordinator::finishDelivery(const std::string& token) {
    std::optional<async::Task<void>> task;  // this very task: dropped after the lock
    // Declared after task, so the guard is destroyed first and the task is released only once the
    // lock is free.
    std::lock_guard guard(lock_);
    if (const auto it = pendingTokens_.find(token);
        it != pendingTokens_.end() && std::holds_alternative<PendingToken::FileDelivery>(it->second.value))
        pendingTokens_.erase(it);
    if (const auto it = deliveryTasks_.find(token); it != deliveryTasks_.end()) {
        task = std::move(it->second);
        deliveryTasks_.erase(it);
    }
}

// The token is spent before its operation is compared: answering a close request as read throws
// invalidToken, and a later, correct answer throws too.
void QZPaymentTransportCoordinator::respond(const QZPayCodeControlRequest& request,
                                            QZPayCodeControlResult result) {
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_) throw QZBLEError::disconnectedDuringCommand();
        const auto it = pendingTokens_.find(request.token);
        if (it == pendingTokens_.end()) throw QZPaymentTransportError::invalidToken();
        const PendingToken entry = std::move(it->second);
        pendingTokens_.erase(it);
        // A delivery token fails this comparison as well, since it is not a Control entry.
        if (entry != PendingToken{PendingToken::Control{request.operation}})
            throw QZPaymentTransportError::invalidToken();
    }
    // The reply echoes the request's operation; for example read with success gives EA 00 04 00 23
    // 04 01. If the write fails, the token is already spent.
    write(controlReply(rawValue(request.operation), result));
}

// A control token passed here is also spent before invalidToken is thrown, as is any token whose
// route was unregistered first.
void QZPaymentTransportCoordinator::respondToFileWrite(const std::string& deliveryToken,
                                                       QZPayCodeControlResult result) {
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_) throw QZBLEError::disconnectedDuringCommand();
        const auto it = pendingTokens_.find(deliveryToken);
        if (it == pendingTokens_.end()) throw QZPaymentTransportError::invalidToken();
        const bool isDelivery = std::holds_alternative<PendingToken::FileDelivery>(it->second.value);
        pendingTokens_.erase(it);
        if (!isDelivery) throw QZPaymentTransportError::invalidToken();
    }
    write(controlReply(kFileDeliveryOperation, result));
}

// Runs once: routes and tasks are moved out and tokens, recent tokens and the assembler are
// cleared under the lock; tasks are cancelled and the stream finished after it, and the moved
// routes are destroyed at return, outside the lock.
void QZPaymentTransportCoordinator::handleSessionDisconnected() {
    std::map<std::string, RouteEntry> routes;  // released after the lock: they hold host code
    std::map<std::string, async::Task<void>> tasks;
    {
        std::lock_guard guard(lock_);
        if (isDisconnected_) return;
        isDisconnected_ = true;
        routes.swap(routes_);
        pendingTokens_.clear();
        tasks.swap(deliveryTasks_);
        recentControlTokens_.clear();
        fileAssembler_.reset();
    }
    for (const auto& [token, task] : tasks) task.cancel();
    // Ends the host's request stream, so its readers stop.
    controlContinuation_.finish();
}

bool QZPaymentTransportCoordinator::isDisconnected() const {
    std::lock_guard guard(lock_);
    return isDisconnected_;
}

// Counts control and delivery tokens together.
std::size_t QZPaymentTransportCoordinator::pendingTokenCount() const {
    std::lock_guard guard(lock_);
    return pendingTokens_.size();
}

std::size_t QZPaymentTransportCoordinator::routeCount() const {
    std::lock_guard guard(lock_);
    return routes_.size();
}

bool QZPaymentTransportCoordinator::isReceivingFile() const {
    std::lock_guard guard(lock_);
    return fileAssembler_.isReceiving();
}

}  // namespace qzble
