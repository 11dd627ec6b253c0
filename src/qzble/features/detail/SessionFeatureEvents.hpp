#pragma once

// A feature's own events of one session, picked from a fresh subscription to the session's
// event stream by a task that lives as long as the returned stream. The returned stream keeps the
// newest undelivered events only, so a host that opens it and never reads costs a fixed amount.

#include <functional>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/detail/DropWarning.hpp"

namespace qzble::features {

/// Yields `pick(deviceEvent)` for every session device event of `sessionID` for which it gives a
/// value; every other event (other sessions, client-level device events without a session, other
/// kinds) is skipped. Ends when the provider's stream ends; ending the returned stream cancels the
/// task and with it the subscription. At most `detail::kHostStreamCapacity` events wait for the
/// reader; `onDropped` runs for each older one given up.
template <class Out>
async::AsyncStream<Out> sessionFeatureEvents(std::function<async::AsyncStream<QZBLEEvent>()> provider,
                                             QZBLESessionID sessionID,
                                             std::function<std::optional<Out>(const QZBLEDeviceEvent&)> pick,
                                             std::function<void()> onDropped) {
    auto [stream, feed] =
        async::AsyncStream<Out>::makeStream(async::BufferingPolicy::newest(detail::kHostStreamCapacity));
    async::Task<void> task([feed = feed, provider = std::move(provider), sessionID = std::move(sessionID),
                            pick = std::move(pick), onDropped = std::move(onDropped)] {
        auto events = provider();
        while (auto event = events.next()) {
            if (async::isCancelled()) break;
            const auto* scoped = event->template get_if<QZBLEEvent::SessionDeviceEvent>();
            if (!scoped || scoped->sessionID.rawValue() != sessionID.rawValue()) continue;
            if (auto out = pick(scoped->event))
                detail::yieldCountingDrops<Out>(feed, std::move(*out), onDropped);
        }
        feed.finish();
    });
    feed.setOnTermination([task](async::StreamTermination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace qzble::features
