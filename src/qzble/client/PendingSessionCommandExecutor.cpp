/*
 * Placeholder executor: `execute` and `writeRaw` both throw `disconnectedDuringCommand` at once
 * while the session is still connecting.
 */
#include "qzble/client/PendingSessionCommandExecutor.hpp"

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

std::optional<Bytes> PendingSessionCommandExecutor::execute(const BLECommand&) {
    throw QZBLEError::disconnectedDuringCommand();
}

void PendingSessionCommandExecutor::writeRaw(const Bytes&) {
    throw QZBLEError::disconnectedDuringCommand();
}

}  // namespace qzble
