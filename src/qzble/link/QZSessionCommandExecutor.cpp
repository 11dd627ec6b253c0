/*
 * Wraps the executor that really sends: each execute or writeRaw first checks the session gate and
 * then the transport callback, and throws the disconnected error if either check fails. A call
 * that passes may write a debug traffic line with the bytes passed through the redacting
 * formatter, and only then goes to base. A refused call neither logs nor sends anything.
 */
#include "qzble/link/QZSessionCommandExecutor.hpp"

#include "qzble/link/TrafficLogFormatter.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

QZSessionCommandExecutor::QZSessionCommandExecutor(std::shared_ptr<BLECommandExecutor> base,
                                                   std::shared_ptr<QZSessionCommandGate> gate,
                                                   std::function<bool()> isTransportActive,
                                                   std::shared_ptr<QZBLELogger> logger, bool logsTraffic)
    : base(std::move(base)),
      gate(std::move(gate)),
      isTransportActive(std::move(isTransportActive)),
      logger(std::move(logger)),
      logsTraffic(logsTraffic) {}

void QZSessionCommandExecutor::checkOpen() const {
    // The gate is asked first: a closed session never consults the transport.
    if (!gate || !gate->active()) throw QZBLEError::disconnectedDuringCommand();
    // An empty callback counts as a lost transport, just as a null gate counts as a closed
    // session.
    if (!isTransportActive || !isTransportActive()) throw QZBLEError::disconnectedDuringCommand();
}

std::optional<Bytes> QZSessionCommandExecutor::execute(const BLECommand& command) {
    checkOpen();
    // This repeats the test in logTraffic so that shortDescription is only built when a debug line
    // will really be written.
    if (logsTraffic && logger && logger->isLoggable(QZBLELogLevel::debug)) {
        logTraffic(BLECommand::shortDescription(command.data), command.data);
    }
    return base->execute(command);
}

void QZSessionCommandExecutor::writeRaw(const Bytes& data) {
    checkOpen();
    // A raw write has no command to describe, so its line is labelled "raw". logTraffic alone
    // decides whether the line is written.
    logTraffic("raw", data);
    base->writeRaw(data);
}

void QZSessionCommandExecutor::logTraffic(const std::string& description, ByteView data) const {
    if (!logsTraffic || !logger || !logger->isLoggable(QZBLELogLevel::debug)) return;
    // The bytes go through trafficHex, so a credential frame shows only its head.
    logger->log(QZBLELogLevel::debug, "Ble_Order", "write " + description + " >>>>>> " + trafficHex(data));
}

}  // namespace qzble
