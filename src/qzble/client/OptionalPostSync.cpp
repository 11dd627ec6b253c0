/*
 * Sends a ready connection's follow-up frames on a task the connect does not wait for. schedule
 * decides from the device information whether to start at all. run checks once that the client
 * still exists, then sends time, screen, MTU, a pause and the serial number in that order. runStep
 * sends one frame without awaiting a reply. Every failure is swallowed, so the task never ends
 * with an error.
 */
#include "qzble/client/OptionalPostSync.hpp"

#include <chrono>
#include <exception>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/detail/CommandBuilding.hpp"
#include "qzble/model/QZBLEDeviceInfo.hpp"
#include "qzble/model/QZBLELogger.hpp"
#include "qzble/services/settings/RawCommandService.hpp"
#include "qzble/session/QZBLESession.hpp"
#include "qzble/support/ErrorText.hpp"
#include "qzble/support/TimeZone.hpp"

namespace qzble {

namespace {

// A missing logger, or one that throws, must not stop a sync step, so both are ignored.
void logLine(const std::shared_ptr<QZBLELogger>& logger, QZBLELogLevel level, const std::string& message) {
    if (!logger) return;
    try {
        logger->log(level, message);
    } catch (...) {
    }
}

}  // namespace

std::optional<async::Task<void>> OptionalPostSync::schedule(std::shared_ptr<QZBLESession> session,
                                                            const QZBLEDeviceInfo& deviceInfo,
                                                            std::shared_ptr<QZBLELogger> logger,
                                                            std::function<bool()> clientExists) {
    // Without the ff92 source loaded, nothing is scheduled and nothing is logged.
    if (!deviceInfo.loadedSources.contains(QZDeviceInfoSource::ff92)) return std::nullopt;
    if (deviceInfo.isOTAInProgress()) {
        logLine(
            logger, QZBLELogLevel::info,
            "optionalPostSync skipped session=" + session->sessionID().rawValue() + " reason=otaInProgress");
        return std::nullopt;
    }
    logLine(logger, QZBLELogLevel::info, "optionalPostSync scheduled after device authentication and ready");
    return async::Task<void>(
        [session = std::move(session), logger = std::move(logger), clientExists = std::move(clientExists)] {
            try {
                run(session, logger, clientExists);
            } catch (...) {
            }
        });
}

void OptionalPostSync::run(const std::shared_ptr<QZBLESession>& session,
                           const std::shared_ptr<QZBLELogger>& logger,
                           const std::function<bool()>& clientExists) {
    // An empty clientExists counts as the client existing; it is asked only here, never between
    // steps.
    if (clientExists && !clientExists()) return;
    const BLECommandBuilder builder(BLECommandBuilder::gregorianCalendar());
    // Only the date-and-time frame: the time-zone frame that the builder adds is not sent here.
    const auto time = builder.currentTime(std::chrono::system_clock::now(), TimeZone::current());
    // Only the first frame of currentTime is sent, and nothing when it yields none.
    if (!time.empty()) runStep("time", time.front().data, session, logger);
    runStep("screen", builder.deviceSize().data, session, logger);
    runStep("mtu", builder.phoneMTU(true).data, session, logger);
    try {
        // A cancellation during the pause ends the run before the serial-number query; the earlier
        // frames have already gone out.
        async::sleepFor(kSerialNumberPause);
    } catch (const async::CancellationError&) {
        return;
    }
    runStep("sn", builder.deviceSN().data, session, logger);
}

void OptionalPostSync::runStep(const std::string& name, const Bytes& frame,
                               const std::shared_ptr<QZBLESession>& session,
                               const std::shared_ptr<QZBLELogger>& logger) {
    // Checked before every frame, so a session ending mid-run silently skips each remaining step.
    if (session->isDisconnected()) return;
    // Built as a command expecting no answer; the device's reply arrives as a notification and is
    // not awaited here.
    const auto command = commands::unanswered(frame);
    try {
        session->raw()->executor()->execute(command);
    } catch (...) {
        // The failure is logged with its description and the run goes on with the next step.
        logLine(logger, QZBLELogLevel::error,
                "optionalPostSync command failed session=" + session->sessionID().rawValue() +
                    " name=" + name + " reason=" + describeError(std::current_exception()) + "; continuing");
    }
}

}  // namespace qzble
