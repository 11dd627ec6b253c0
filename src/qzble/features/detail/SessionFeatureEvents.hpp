#pragma once

// A feature's own events of one session, picked from a fresh subscription to the session's
// event stream by a task that lives as long as the returned stream.

#include <functional>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"

namespace qzble::features {

/// Yields `pick(deviceEvent)` for every session device event of `sessionID` for which it gives a
/// value; every other event (other sessions, client-level device events without a session, other
/// kinds) is skipped. Ends when the provider's stream ends; ending the returned stream cancels the
/// task and with it the subscription.
template <class Out>
async::AsyncStream<Out> sessionFeatureEvents(
    std::function<async::AsyncStream<QZBLEEvent>()> provider, QZBLESessionID sessionID,
    std::function<std::optional<Out>(const QZBLEDeviceEvent&)> pick) {
    auto [stream, feed] = async::AsyncStream<Out>::makeStream();
    async::Task<void> task([feed = feed, provider = std::move(provider), sessionID = std::move(sessionID),
                            pick = std::move(pick)] {
        auto events = provider();
        while (auto event = events.next()) {
            if (async::isCancelled()) break;
            const auto* scoped = event->template get_if<QZBLEEvent::SessionDeviceEvent>();
            if (!scoped || scoped->sessionID.rawValue() != sessionID.rawValue()) continue;
            if (auto out = pick(scoped->event)) feed.yield(std::move(*out));
        }
        feed.finish();
    });
    feed.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble::features
