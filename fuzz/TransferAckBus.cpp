// Feeds arbitrary bytes to both acknowledgement buses' request decoders, as one inbound frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::Bytes frame(data, data + size);
    const auto raw = qzble::RawDialTransferAckBus::decodeIndex(frame);
    const auto image = qzble::NormalImageTransferAckBus::decodeIndex(frame);
    // A request needs four bytes and the bus's marker; the two never both take one frame.
    if (raw && (size < 4 || data[0] != 0xB0 || *raw != (data[2] << 8 | data[3]))) std::abort();
    if (image && (size < 4 || data[0] != 0xAD || *image < 0 || *image > 255255)) std::abort();
    if (!raw && size >= 4 && data[0] == 0xB0) std::abort();
    if (!image && size >= 4 && data[0] == 0xAD) std::abort();
    return 0;
}
