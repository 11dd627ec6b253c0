/*
 * Implements the streaming latch and the frame pacer declared in the header; every function here
 * changes only the fields of the host-owned object it is called on.
 */
#include "qzble/transfer/LiveFrameTransfer.hpp"

#include <limits>

namespace qzble {

namespace {

// Sets the caller's flag even while streaming is on, so after a stop the next ready call restarts
// at once; returns true only when streaming changes from false to true.
bool markReady(bool& mine, bool other, bool& streaming) {
    mine = true;
    if (streaming || !other) return false;
    streaming = true;
    return true;
}

}  // namespace

bool LiveFrameStreamingState::markCameraReady() {
    return markReady(isCameraReady, isTransferReady, isStreaming);
}

bool LiveFrameStreamingState::markTransferReady() {
    return markReady(isTransferReady, isCameraReady, isStreaming);
}

double LiveFrameTransferConfiguration::minimumFrameInterval() const {
    return framesPerSecond > 0 ? 1.0 / framesPerSecond : std::numeric_limits<double>::infinity();
}

bool LiveFrameTransferScheduler::shouldAcceptFrame(double time) {
    if (isTransferInFlight) return false;
    // An earlier time than the last accepted one gives a negative difference and is refused.
    if (lastAcceptedTime && time - *lastAcceptedTime < minimumInterval) return false;
    lastAcceptedTime = time;
    isTransferInFlight = true;
    return true;
}

}  // namespace qzble
