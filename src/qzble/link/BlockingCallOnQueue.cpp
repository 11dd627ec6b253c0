/*
 * Builds the error a blocking link call gives when called on the transport queue:
 * protocolInvalidMessage, naming the operation and asking for a call from a task.
 */
#include "qzble/link/BlockingCallOnQueue.hpp"

#include <string>

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

QZBLEError blockingCallOnQueue(std::string_view operation) {
    return QZBLEError::protocolInvalidMessage(
        std::string(operation) +
        " blocks and was called on the transport queue (from a handler or the "
        "logger); call it from a task");
}

}  // namespace qzble
