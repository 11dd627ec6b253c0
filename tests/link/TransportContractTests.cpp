/*
 * Exercises the small contracts a transport connection is built from. Connection tokens serve as
 * keys, a connection operation tracks admission state, a session lifecycle finishes once, and a
 * pending connection resumes once. The tests also cover the session value a transport returns and
 * finding optional transport interfaces by dynamic casting. Each type is tested alone, except the
 * last test, which drives a transport implementing both external-peripheral contracts through its
 * base pointer and checks the order of the calls it records.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "qzble/async/Task.hpp"
#include "qzble/link/PendingTransportConnection.hpp"
#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/link/TransportConnectionOperation.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"
#include "qzble/model/QZScanOptions.hpp"

namespace qzble {
namespace {

// All bytes are zero except the last, so uuid(1) orders before uuid(2).
UUID uuid(std::uint8_t last) {
    UUID::Storage bytes{};
    bytes[15] = last;
    return UUID(bytes);
}

TEST(ConnectionTokenTest, EqualityHashAndOrderFollowAllThreeFields) {
    const ConnectionToken base(uuid(1), QZBLESessionID("AA:BB"), 4);
    const ConnectionToken same(uuid(1), QZBLESessionID("AA:BB"), 4);
    const ConnectionToken newer(uuid(1), QZBLESessionID("AA:BB"), 5);
    const ConnectionToken otherSession(uuid(1), QZBLESessionID("AA:BC"), 0);
    const ConnectionToken otherPeripheral(uuid(2), QZBLESessionID("AA:AA"), 0);

    EXPECT_EQ(base, same);
    EXPECT_EQ(std::hash<ConnectionToken>{}(base), std::hash<ConnectionToken>{}(same));
    EXPECT_NE(base, newer);

    // Equal tokens are found through hash and equality, while tokens that differ only in
    // generation stay two entries.
    std::unordered_set<ConnectionToken> store{base, newer};
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.contains(same));

    // Peripheral first, then session text, then generation.
    EXPECT_LT(base, newer);
    // The peripheral is compared first, so uuid(2) sorts last even with AA:AA. Session text comes
    // before generation, so AA:BC at generation 0 sorts after AA:BB at generation 5.
    EXPECT_LT(newer, otherSession);
    EXPECT_LT(otherSession, otherPeripheral);
}

// Each case starts from a new operation in active(false), applies prepare, then act, and checks
// the answer and the state.
TEST(TransportConnectionOperationTest, StateTransitions) {
    using State = TransportConnectionOperation::State;
    struct Case {
        const char* name;
        void (*prepare)(TransportConnectionOperation&);
        bool (*act)(TransportConnectionOperation&);  // returns the call's answer, or true for void calls
        bool expectedAnswer;
        State expected;
    };
    // Unary plus turns a captureless lambda into a plain function pointer, the type the Case
    // fields hold.
    const auto none = +[](TransportConnectionOperation&) {};
    const auto claim = +[](TransportConnectionOperation& op) { return op.claimAdmission(); };
    const auto cancel = +[](TransportConnectionOperation& op) {
        op.markCancelled();
        return true;
    };
    const auto terminal = +[](TransportConnectionOperation& op) {
        op.markTerminal();
        return true;
    };
    // Admission is granted once and only while active; cancelling or ending the operation refuses
    // it without changing the state. Terminal wins in both orders: cancel after terminal stays
    // terminal, and terminal after cancel becomes terminal.
    const Case cases[] = {
        {"claim on fresh", none, claim, true, State::active(true)},
        {"second claim", +[](TransportConnectionOperation& op) { op.claimAdmission(); }, claim, false,
         State::active(true)},
        {"claim when cancelled", +[](TransportConnectionOperation& op) { op.markCancelled(); }, claim, false,
         State::cancelled()},
        {"claim when terminal", +[](TransportConnectionOperation& op) { op.markTerminal(); }, claim, false,
         State::terminal()},
        {"cancel claimed", +[](TransportConnectionOperation& op) { op.claimAdmission(); }, cancel, true,
         State::cancelled()},
        {"cancel after terminal", +[](TransportConnectionOperation& op) { op.markTerminal(); }, cancel, true,
         State::terminal()},
        {"terminal after cancel", +[](TransportConnectionOperation& op) { op.markCancelled(); }, terminal,
         true, State::terminal()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportConnectionOperation op(UUID::random(), 3);
        EXPECT_EQ(op.state(), State::active(false));
        c.prepare(op);
        EXPECT_EQ(c.act(op), c.expectedAnswer);
        EXPECT_EQ(op.state(), c.expected);
    }
}

// Equality and hashing look at the id alone: a, with generation 1 and active, equals b, with no
// generation and terminal.
TEST(TransportConnectionOperationTest, IdentityIsTheIdAlone) {
    const UUID id = UUID::random();
    TransportConnectionOperation a(id, 1);
    TransportConnectionOperation b(id, std::nullopt);
    b.markTerminal();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TransportConnectionOperation>{}(a), std::hash<TransportConnectionOperation>{}(b));
    EXPECT_FALSE(a == TransportConnectionOperation(UUID::random(), 1));
    EXPECT_EQ(a.generation, std::optional<std::uint64_t>(1));
    // Each make() draws its own id.
    EXPECT_NE(TransportConnectionOperation::make()->id, TransportConnectionOperation::make()->id);
}

// In each of 20 rounds, four tasks race to claim one operation. value() waits for each result, and
// exactly one claim may succeed.
TEST(TransportConnectionOperationTest, ConcurrentClaimsAdmitExactlyOne) {
    for (int round = 0; round < 20; ++round) {
        auto op = TransportConnectionOperation::make();
        std::vector<async::Task<bool>> tasks;
        for (int i = 0; i < 4; ++i) tasks.emplace_back([op] { return op->claimAdmission(); });
        int claimed = 0;
        for (auto& task : tasks) claimed += task.value() ? 1 : 0;
        EXPECT_EQ(claimed, 1);
    }
}

// Only the first finish returns true. Later calls, even with a null error, neither reopen the
// lifecycle nor replace the error already kept.
TEST(TransportSessionLifecycleTest, FinishesOnceAndKeepsTheFirstError) {
    TransportSessionLifecycle lifecycle;
    EXPECT_FALSE(lifecycle.isTerminal());
    EXPECT_EQ(lifecycle.terminalError(), nullptr);

    EXPECT_TRUE(lifecycle.finish(std::make_exception_ptr(std::runtime_error("first"))));
    EXPECT_FALSE(lifecycle.finish(std::make_exception_ptr(std::runtime_error("second"))));
    EXPECT_FALSE(lifecycle.finish(nullptr));
    EXPECT_TRUE(lifecycle.isTerminal());
    try {
        std::rethrow_exception(lifecycle.terminalError());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
}

// The first resume hands its value or exception to the continuation and empties it. After that,
// both resume and resumeThrowing return false, and the waiter sees only the first result.
TEST(PendingTransportConnectionTest, ResumesTheWaiterAtMostOnce) {
    async::Continuation<int> valueWaiter;
    PendingTransportConnection<int> pending(valueWaiter);
    EXPECT_TRUE(pending.resume(7));
    EXPECT_FALSE(pending.continuation.has_value());
    EXPECT_FALSE(pending.resume(8));
    EXPECT_FALSE(pending.resumeThrowing(std::runtime_error("late")));
    EXPECT_EQ(valueWaiter.wait(), 7);

    async::Continuation<> voidWaiter;
    PendingTransportConnection<> failing(voidWaiter);
    EXPECT_TRUE(failing.resumeThrowing(std::runtime_error("power lost")));
    EXPECT_FALSE(failing.resume());
    EXPECT_THROW(voidWaiter.wait(), std::runtime_error);
}

// The four-field initialiser sets sessionID, the second field (given as nullptr) and both streams;
// the token stays empty and lifecycle stays null.
TEST(QZBLETransportSessionTest, PublicInitialiserLeavesTheLibraryFieldsAbsent) {
    auto [events, eventFeed] = async::AsyncStream<QZBLEEvent>::makeStream();
    auto [raw, rawFeed] = async::AsyncStream<Bytes>::makeStream();
    QZBLETransportSession session{QZBLESessionID("AA:BB"), nullptr, std::move(events), std::move(raw)};
    EXPECT_EQ(session.sessionID, QZBLESessionID("AA:BB"));
    EXPECT_EQ(session.zhongkeFotaChannel, nullptr);
    EXPECT_FALSE(session.connectionToken.has_value());
    EXPECT_EQ(session.lifecycle, nullptr);

    // Data yielded before the move is read from the moved-to session, so buffered stream state
    // moves with the value.
    rawFeed.yield(Bytes{1, 2});
    QZBLETransportSession moved = std::move(session);
    EXPECT_EQ(moved.rawDataStream.next(), std::optional(Bytes{1, 2}))
        << "the streams travel with the session";
}

// A transport that offers every contract, as the library's own does: the client finds the richest
// one by casting, and the overloads of the separate contracts stay callable side by side.
class EveryContractTransport final : public QZBLEExternalPeripheralTransport,
                                     public QZBLEOperationScopedExternalPeripheralTransport {
  public:
    // Each stub stream is the consumer half of a new stream whose feed half is discarded at once.
    async::AsyncStream<QZBLEEvent> events() override {
        return async::AsyncStream<QZBLEEvent>::makeStream().first;
    }
    async::AsyncStream<Bytes> rawDataStream() override {
        return async::AsyncStream<Bytes>::makeStream().first;
    }
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions&) override {
        return async::AsyncStream<QZBLEDevice>::makeStream().first;
    }
    void stopScan() override {}
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice&, const QZConnectOptions&) override {
        return nullptr;
    }
    void disconnect(const QZBLEDevice&) override { calls.push_back("disconnect(device)"); }
    std::shared_ptr<BLECommandExecutor> executor(const std::string&, const std::string&,
                                                 const std::string&) override {
        // Throws, since no test here asks for an executor by strings.
        throw std::logic_error("unsupported");
    }
    // Sessions from every connect path take the device's or peripheral's UUID string as their
    // session ID.
    QZBLETransportSession connectSession(const QZBLEDevice& device, const QZConnectOptions&) override {
        return made(device.id.uuidString());
    }
    QZBLETransportSession connectSessionExternal(const QZExternalPeripheral& peripheral,
                                                 const QZConnectOptions&) override {
        return made(peripheral.identifier().uuidString());
    }
    QZBLETransportSession connectSession(
        const QZBLEDevice& device, const QZConnectOptions&,
        const std::shared_ptr<TransportConnectionOperation>& operation) override {
        // Records the operation's generation, or 0 when it has none.
        calls.push_back("scoped generation " + std::to_string(operation->generation.value_or(0)));
        return made(device.id.uuidString());
    }
    QZBLETransportSession connectSessionExternal(
        const QZExternalPeripheral& peripheral, const QZConnectOptions&,
        const std::shared_ptr<TransportConnectionOperation>&) override {
        return made(peripheral.identifier().uuidString());
    }
    void cancelConnection(const UUID&, const UUID&) override { calls.push_back("cancel"); }
    void disconnect(const ConnectionToken& token) override {
        calls.push_back("disconnect(token " + std::to_string(token.generation) + ")");
    }

    std::vector<std::string> calls;

  private:
    // Builds a session with the given id, a null second field and new streams.
    static QZBLETransportSession made(std::string id) {
        return {QZBLESessionID(std::move(id)), nullptr, async::AsyncStream<QZBLEEvent>::makeStream().first,
                async::AsyncStream<Bytes>::makeStream().first};
    }
};

// The transport is held as a QZBLETransport, and casting finds both richer contracts on it. The
// scoped disconnect(token) and the base disconnect(device) overloads each reach their own
// override, and the calls are recorded in call order.
TEST(TransportContractsTest, RichestContractIsFoundByCasting) {
    auto concrete = std::make_shared<EveryContractTransport>();
    std::shared_ptr<QZBLETransport> transport = concrete;
    QZBLEDevice device;
    device.id = uuid(9);

    auto scoped = std::dynamic_pointer_cast<QZBLEOperationScopedSessionTransport>(transport);
    ASSERT_NE(scoped, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<QZBLEOperationScopedExternalPeripheralTransport>(transport), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<QZBLEExternalPeripheralTransport>(transport), nullptr);

    const auto session =
        scoped->connectSession(device, QZConnectOptions{}, TransportConnectionOperation::make(5));
    EXPECT_EQ(session.sessionID.rawValue(), device.id.uuidString());
    scoped->disconnect(ConnectionToken(device.id, session.sessionID, 5));
    transport->disconnect(device);
    EXPECT_EQ(concrete->calls,
              (std::vector<std::string>{"scoped generation 5", "disconnect(token 5)", "disconnect(device)"}));
}

}  // namespace
}  // namespace qzble
