// Feeds arbitrary bytes to the inbound traffic-line formatting, as one notification value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzble/link/PeripheralRxLog.hpp"
#include "qzble/link/TrafficLogFormatter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView value(data, size);
    const std::string line = qzble::rxTrafficLine(value);
    const std::string hex = qzble::trafficHex(value);
    if (line.empty()) std::abort();
    if (qzble::isCredentialFrame(value)) {
        // A credential frame shows at most its first five bytes; the rest is only counted.
        if (hex.find("<redacted ") == std::string::npos) std::abort();
        if (hex.size() > 5 * 3 + std::string("<redacted  bytes>").size() + std::to_string(size).size())
            std::abort();
    } else if (hex.size() != (size == 0 ? 0 : size * 3 - 1)) {
        std::abort();
    }
    return 0;
}
