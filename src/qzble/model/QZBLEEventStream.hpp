#pragma once

#include <cstddef>
#include <memory>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/model/QZBLEEvent.hpp"

namespace qzble {

/// Fans events out to any number of subscribers, each with its own unbounded stream. Any thread
/// may subscribe, emit and finish at the same time; events are yielded and streams are finished
/// outside the lock, so a subscriber may react by emitting or ending its own stream.
class QZBLEEventStream {
  public:
    QZBLEEventStream();
    /// Ends the streams of subscribers that are still registered.
    ~QZBLEEventStream();
    QZBLEEventStream(const QZBLEEventStream&) = delete;
    QZBLEEventStream& operator=(const QZBLEEventStream&) = delete;

    /// A new subscriber stream that receives every event emitted after this call. After
    /// `finish()` it ends at once without elements.
    async::AsyncStream<QZBLEEvent> stream();

    /// Delivers the event to every current subscriber; dropped once finished.
    void emit(const QZBLEEvent& event);

    /// Ends every subscriber stream and refuses everything afterwards. Idempotent.
    void finish();

    /// The number of registered subscribers (for diagnostics).
    std::size_t subscriberCount() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The event stream's code is compiled once, in QZBLEEventStream.cpp.
namespace async {
extern template class AsyncStream<QZBLEEvent>;
}  // namespace async

}  // namespace qzble
