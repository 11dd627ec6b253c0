#pragma once

// Pacing for a host that streams camera frames to a device as a series of file transfers. The
// library does not use these values itself; the host owns and mutates them.

#include <cstdint>
#include <optional>

namespace qzble {

/// Starts streaming once both the camera and the transfer path are ready.
struct LiveFrameStreamingState {
    bool isCameraReady = false;
    bool isTransferReady = false;
    bool isStreaming = false;

    /// True exactly when this call starts streaming.
    bool markCameraReady();
    /// True exactly when this call starts streaming.
    bool markTransferReady();
    /// Both readiness flags stay set, so the next readiness call restarts streaming at once.
    void stopStreaming() { isStreaming = false; }

    friend bool operator==(const LiveFrameStreamingState&, const LiveFrameStreamingState&) = default;
};

/// The settings of a frame stream; only `framesPerSecond` is read here, the rest is the host's.
struct LiveFrameTransferConfiguration {
    double framesPerSecond = 0;
    double jpegQuality = 0;
    std::int64_t maxPixelSize = 0;
    std::int64_t blockSize = 0;
    std::int64_t mtu = 0;

    /// Seconds between frames: 1 / fps, or positive infinity when fps is not positive.
    double minimumFrameInterval() const;

    friend bool operator==(const LiveFrameTransferConfiguration&,
                           const LiveFrameTransferConfiguration&) = default;
};

/// Admits a new frame only when the previous one has been sent and the minimum interval has
/// passed since the last admitted frame.
struct LiveFrameTransferScheduler {
    double minimumInterval = 0;
    std::optional<double> lastAcceptedTime;
    bool isTransferInFlight = false;

    LiveFrameTransferScheduler() = default;
    explicit LiveFrameTransferScheduler(const LiveFrameTransferConfiguration& configuration)
        : minimumInterval(configuration.minimumFrameInterval()) {}

    /// `time` is in seconds on the caller's clock; an accepted frame puts the pacer in flight.
    bool shouldAcceptFrame(double time);
    /// Call when the accepted frame's transfer has ended, whatever its outcome.
    void markTransferComplete() { isTransferInFlight = false; }
};

}  // namespace qzble
