/*
 * Appends fixed-width integers most significant byte first, and raw bytes or text unchanged, to
 * one growing buffer. Every append returns the writer so calls chain, and take hands the buffer
 * over.
 */
#include "qzble/support/ByteWriter.hpp"

#include <utility>

namespace qzble {

namespace {

template <typename T>
void appendBigEndian(Bytes& out, T value) {
    // Counts i from sizeof(T)-1 down to 0 so the top byte goes first: a uint16_t of 0x1234 pushes
    // 0x12 (shift 8), then 0x34 (shift 0).
    for (std::size_t i = sizeof(T); i-- > 0;) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

ByteWriter& ByteWriter::appendU8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

ByteWriter& ByteWriter::appendU16(std::uint16_t value) {
    appendBigEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::appendU32(std::uint32_t value) {
    appendBigEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::appendU64(std::uint64_t value) {
    appendBigEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::appendBytes(ByteView bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::appendUtf8(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

Bytes ByteWriter::take() noexcept {
    Bytes out = std::move(bytes_);
    bytes_.clear();
    return out;
}

}  // namespace qzble
