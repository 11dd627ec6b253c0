#pragma once

#include <memory>
#include <optional>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/QZZhongkeFotaChannel.hpp"
#include "qzble/link/TransportSessionLifecycle.hpp"
#include "qzble/model/ConnectionToken.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class BLECommandExecutor;
struct QZBLEEvent;

/// What a session connect hands over for one connected device. Move-only, because its streams
/// have one consumer each.
///
/// Hosts build it from the first four fields (`QZBLETransportSession{id, executor, events, raw}`)
/// and leave the rest absent. The library's own transport fills all seven; the last three are
/// for the library. Without a lifecycle the client counts the connection as active for as long as
/// it holds the session; with one, until the lifecycle is terminal.
struct QZBLETransportSession {
    QZBLESessionID sessionID;
    /// Sends commands on this connection.
    std::shared_ptr<BLECommandExecutor> executor;
    /// The events of this connection.
    async::AsyncStream<QZBLEEvent> events;
    /// Every notification received on the command channel, as received.
    async::AsyncStream<Bytes> rawDataStream;
    /// The secondary channel of this connection, when the transport offers one.
    std::shared_ptr<QZZhongkeFotaChannel> zhongkeFotaChannel = nullptr;
    /// Identity of this connection.
    std::optional<ConnectionToken> connectionToken = std::nullopt;
    /// End-of-connection record of this connection.
    std::shared_ptr<TransportSessionLifecycle> lifecycle = nullptr;
};

// The raw-data stream's code is compiled once, in QZBLETransportSession.cpp.
namespace async {
extern template class AsyncStream<Bytes>;
}  // namespace async

}  // namespace qzble
