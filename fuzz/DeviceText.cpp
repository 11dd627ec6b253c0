// Feeds arbitrary bytes to the UTF-8 decoding of device text, the way the decoders read names,
// titles and messages from frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzble/support/ByteReader.hpp"
#include "qzble/support/Unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qzble::ByteView bytes(data, size);
    const std::string lossy = qzble::decodeUtf8Lossy(bytes);
    const auto strict = qzble::decodeUtf8Strict(bytes);

    // Valid text passes both ways unchanged; the repaired form is always valid text itself.
    if (strict && (*strict != std::string(bytes.begin(), bytes.end()) || lossy != *strict)) std::abort();
    if (qzble::decodeUtf8Strict(qzble::asByteView(lossy)) != lossy) std::abort();

    // Reading from an offset as the decoders do: a broken tail gives empty text.
    const qzble::ByteReader reader(bytes);
    const std::size_t offset = size == 0 ? 0 : data[0] % (size + 1);
    const std::string tail = reader.utf8TailOrEmpty(offset);
    if (!tail.empty() && qzble::decodeUtf8Strict(qzble::asByteView(tail)) != tail) std::abort();

    // Cutting repaired text to a byte budget keeps it valid and within the budget.
    const std::size_t budget = size == 0 ? 0 : data[size - 1];
    const std::string cut = qzble::utf8PrefixFittingBytes(lossy, budget, qzble::TextCut::codePoints);
    if (cut.size() > budget || lossy.compare(0, cut.size(), cut) != 0) std::abort();
    if (qzble::decodeUtf8Strict(qzble::asByteView(cut)) != cut) std::abort();
    return 0;
}
