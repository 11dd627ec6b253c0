#pragma once

// A feature's own events of one session, fed straight from the session's event stream: the pick
// runs on the emitting thread and yields into the returned stream, so no task waits for events and
// nothing but the reader's own events is held. The returned stream keeps the newest undelivered
// events only, so a host that opens it and never reads costs a fixed amount.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZBLESessionID.hpp"
#include "qzble/model/detail/DropWarning.hpp"

namespace qzble::features {

/// Yields `pick(deviceEvent)` for every session device event of `sessionID` for which it gives a
/// value; every other event (other sessions, client-level device events without a session, other
/// kinds) is skipped. Ends when `events` finishes (at once without one); ending the returned
/// stream ends the subscription. At most `detail::kHostStreamCapacity` events wait for the reader;
/// `onDropped` runs for each older one given up.
template <class Out>
async::AsyncStream<Out> sessionFeatureEvents(const std::shared_ptr<QZBLEEventStream>& events,
                                             QZBLESessionID sessionID,
                                             std::function<std::optional<Out>(const QZBLEDeviceEvent&)> pick,
                                             std::function<void()> onDropped) {
    auto [stream, feed] =
        async::AsyncStream<Out>::makeStream(async::BufferingPolicy::newest(detail::kHostStreamCapacity));
    if (!events) {
        feed.finish();
        return std::move(stream);
    }
    events->subscribe<Out>(
        feed,
        [sessionID = std::move(sessionID),
         pick = std::move(pick)](const QZBLEEvent& event) -> std::optional<Out> {
            const auto* scoped = event.get_if<QZBLEEvent::SessionDeviceEvent>();
            if (!scoped || scoped->sessionID.rawValue() != sessionID.rawValue()) return std::nullopt;
            return pick(scoped->event);
        },
        std::move(onDropped));
    return std::move(stream);
}

/// A provider of new unbounded subscriptions to every event of `events` (one that has ended at once
/// without it), for callers that read the whole stream themselves.
inline std::function<async::AsyncStream<QZBLEEvent>()> subscriptionProvider(
    std::shared_ptr<QZBLEEventStream> events) {
    return [events = std::move(events)] {
        if (events) return events->stream();
        auto [stream, feed] = async::AsyncStream<QZBLEEvent>::makeStream();
        feed.finish();
        return std::move(stream);
    };
}

}  // namespace qzble::features
