#pragma once

#include <string_view>

namespace qzble {

class QZBLEError;

/// The error of a blocking link call made on the transport's queue, where it would wait for a step
/// that can never run: handlers and the logger are called there. Such a call fails at once with
/// `QZBLEError::protocolInvalidMessage` naming the operation.
QZBLEError blockingCallOnQueue(std::string_view operation);

}  // namespace qzble
