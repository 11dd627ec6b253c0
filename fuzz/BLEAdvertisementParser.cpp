// Feeds arbitrary advertisements to the advertisement parser. Byte 0 chooses which names are
// present, byte 1 is the length of the name text that follows, the rest is manufacturer data
// (absent when bit 2 of byte 0 is set).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "qzble/link/BLEAdvertisementParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::BLEAdvertisementParser parser;
    const qzble::ByteView input(data, size);
    // The whole input is also one manufacturer-data field on its own.
    const auto whole = parser.parseManufacturerData(input);
    if (whole.advertisement.manufacturerData != qzble::Bytes(input.begin(), input.end())) std::abort();
    (void)parser.isQZManufacturerData(qzble::Bytes(input.begin(), input.end()));

    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t nameLength = data[1] < size - 2 ? data[1] : size - 2;
    const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
    const std::optional<std::string> localName = (flags & 1) ? std::optional(name) : std::nullopt;
    const std::optional<std::string> peripheralName = (flags & 2) ? std::optional(name + "-p") : std::nullopt;
    std::optional<qzble::Bytes> manufacturerData;
    if ((flags & 4) == 0) manufacturerData = qzble::Bytes(data + 2 + nameLength, data + size);
    const auto device =
        parser.parse(qzble::UUID{}, peripheralName, localName, manufacturerData, -(flags >> 3));
    if (device && device->name.empty()) std::abort();
    (void)parser.isQZManufacturerData(manufacturerData);
    return 0;
}
