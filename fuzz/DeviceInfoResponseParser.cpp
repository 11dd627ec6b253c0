// Feeds arbitrary bytes to the device-information parser and folds what it decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/session/DeviceInfoAccumulator.hpp"
#include "qzble/session/DeviceInfoResponseParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView input(data, size);
    const auto response = qzble::DeviceInfoResponseParser{}.parse(input);
    if (!response) return 0;
    // Only frames of at least five bytes with a known header decode.
    if (size < 5 || (data[0] != 0xAB && data[0] != 0xEA)) std::abort();
    qzble::DeviceInfoAccumulator accumulator{qzble::QZBLEDeviceInfo{}};
    accumulator.apply(*response);
    const auto once = accumulator.deviceInfo();
    accumulator.apply(*response);
    // Folding the same answer twice changes nothing.
    if (!(accumulator.deviceInfo() == once)) std::abort();
    return 0;
}
