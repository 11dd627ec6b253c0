/*
 * Builds install-job identifiers from a prefix and a time in seconds since 1970; the one-argument
 * form reads the library clock's wall time.
 */
#include "qzble/transfer/TransferTaskID.hpp"

#include "qzble/async/Clock.hpp"
#include "qzble/support/DecimalText.hpp"

namespace qzble {

std::string transferTaskID(std::string_view prefix, std::chrono::system_clock::time_point at) {
    return std::string(prefix) + shortestDecimalText(secondsSince1970Exactly(at));
}

std::string transferTaskID(std::string_view prefix) {
    return transferTaskID(prefix, async::wallNow());
}

}  // namespace qzble
