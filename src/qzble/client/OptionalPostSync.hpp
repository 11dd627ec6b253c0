#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qzble/async/Task.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class QZBLELogger;
class QZBLESession;
struct QZBLEDeviceInfo;

/// What a ready connection sends on its own: the date and time, then queries of the screen size,
/// the MTU and, after a pause, the serial number. The answers come back as ordinary notifications
/// and update the device information through the session's packet router; nothing here waits for
/// them.
///
/// It runs on a task of its own that the connect does not wait for. A failed step is logged and
/// the next one runs; a step on a session that has ended is skipped silently.
class OptionalPostSync {
  public:
    /// Pause between the MTU and the serial-number queries.
    static constexpr std::chrono::milliseconds kSerialNumberPause{800};

    /// Logs and starts the task when the device answered the device-information request and is
    /// not updating its firmware; `clientExists` is asked once when the task starts. No task:
    /// nothing was scheduled.
    static std::optional<async::Task<void>> schedule(std::shared_ptr<QZBLESession> session,
                                                     const QZBLEDeviceInfo& deviceInfo,
                                                     std::shared_ptr<QZBLELogger> logger,
                                                     std::function<bool()> clientExists);
    /// The task's body.
    static void run(const std::shared_ptr<QZBLESession>& session, const std::shared_ptr<QZBLELogger>& logger,
                    const std::function<bool()>& clientExists);
    /// One step: one frame through the session's raw command executor, expecting no answer.
    static void runStep(const std::string& name, const Bytes& frame,
                        const std::shared_ptr<QZBLESession>& session,
                        const std::shared_ptr<QZBLELogger>& logger);
};

}  // namespace qzble
