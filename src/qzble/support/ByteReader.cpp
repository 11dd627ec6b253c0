/*
 * Implements a bounds-checked big-endian reader over a byte view. Sequential reads advance the
 * position only when the whole value fits; otherwise they return an empty optional or false and
 * leave the position unchanged. The At functions read at an absolute offset and never move the
 * position. Every bounds test goes through fits, and every integer width is decoded by the same
 * byte-by-byte loop.
 */
#include "qzble/support/ByteReader.hpp"

#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace {

// Callers have checked that size bytes exist at offset.
template <typename T>
T decodeBigEndian(ByteView data, std::size_t offset) noexcept {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Each step shifts the next byte in as the low byte: bytes 0x12 0x34 give 0x0012 and then
        // 0x1234. For uint8_t the shift happens in int, and the cast keeps only the new byte.
        value = static_cast<T>((value << 8) | data[offset + i]);
    }
    return value;
}

bool fits(ByteView data, std::size_t offset, std::size_t count) noexcept {
    // Written so that a huge offset or count cannot overflow.
    return offset <= data.size() && count <= data.size() - offset;
}

}  // namespace

template <typename T>
std::optional<T> ByteReader::readBigEndian() noexcept {
    if (!fits(data_, position_, sizeof(T))) return std::nullopt;
    T value = decodeBigEndian<T>(data_, position_);
    position_ += sizeof(T);
    return value;
}

std::optional<std::uint8_t> ByteReader::readU8() noexcept {
    return readBigEndian<std::uint8_t>();
}
std::optional<std::uint16_t> ByteReader::readU16() noexcept {
    return readBigEndian<std::uint16_t>();
}
std::optional<std::uint32_t> ByteReader::readU32() noexcept {
    return readBigEndian<std::uint32_t>();
}
std::optional<std::uint64_t> ByteReader::readU64() noexcept {
    return readBigEndian<std::uint64_t>();
}

std::optional<ByteView> ByteReader::readView(std::size_t n) noexcept {
    if (!fits(data_, position_, n)) return std::nullopt;
    // The view points into the reader's data and stays valid only as long as that data lives.
    ByteView view = data_.subspan(position_, n);
    position_ += n;
    return view;
}

std::optional<Bytes> ByteReader::readBytes(std::size_t n) {
    if (!fits(data_, position_, n)) return std::nullopt;
    // Unlike readView, this copies the bytes, so the result outlives the source buffer.
    Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(position_),
              data_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return out;
}

ByteView ByteReader::readRest() noexcept {
    // This never fails: at the end it returns an empty view, since subspan at size() is allowed.
    ByteView rest = data_.subspan(position_);
    position_ = data_.size();
    return rest;
}

std::optional<std::string> ByteReader::readUtf8(std::size_t n) {
    if (!fits(data_, position_, n)) return std::nullopt;
    // Lossy decoding means invalid bytes never cause a failure; only a range that does not fit
    // yields nullopt.
    std::string text = decodeUtf8Lossy(data_.subspan(position_, n));
    position_ += n;
    return text;
}

bool ByteReader::skip(std::size_t n) noexcept {
    if (!fits(data_, position_, n)) return false;
    position_ += n;
    return true;
}

bool ByteReader::seek(std::size_t offset) noexcept {
    // Seeking to exactly size() is allowed and leaves nothing to read; only a larger offset fails.
    if (offset > data_.size()) return false;
    position_ = offset;
    return true;
}

std::optional<std::uint8_t> ByteReader::u8At(std::size_t offset) const noexcept {
    if (!fits(data_, offset, 1)) return std::nullopt;
    return data_[offset];
}

std::optional<std::uint16_t> ByteReader::be16At(std::size_t offset) const noexcept {
    return be16(data_, offset);
}
std::optional<std::uint32_t> ByteReader::be32At(std::size_t offset) const noexcept {
    return be32(data_, offset);
}

std::optional<std::uint64_t> ByteReader::be64At(std::size_t offset) const noexcept {
    if (!fits(data_, offset, 8)) return std::nullopt;
    return decodeBigEndian<std::uint64_t>(data_, offset);
}

std::optional<ByteView> ByteReader::viewAt(std::size_t offset, std::size_t n) const noexcept {
    if (!fits(data_, offset, n)) return std::nullopt;
    return data_.subspan(offset, n);
}

bool ByteReader::byteIs(std::size_t offset, std::uint8_t value) const noexcept {
    // An offset outside the data answers false instead of failing.
    return offset < data_.size() && data_[offset] == value;
}

ByteView ByteReader::tailFrom(std::size_t offset) const noexcept {
    // An offset at or past the end yields an empty view instead of failing.
    return offset >= data_.size() ? ByteView{} : data_.subspan(offset);
}

std::string ByteReader::utf8TailOrEmpty(std::size_t offset) const {
    // Invalid UTF-8 and an empty tail both give an empty string, so callers cannot tell the two
    // apart.
    return decodeUtf8Strict(tailFrom(offset)).value_or(std::string{});
}

// be16At and be32At delegate to these free functions, so both paths share the same bounds check.
std::optional<std::uint16_t> be16(ByteView data, std::size_t offset) noexcept {
    if (!fits(data, offset, 2)) return std::nullopt;
    return decodeBigEndian<std::uint16_t>(data, offset);
}

std::optional<std::uint32_t> be32(ByteView data, std::size_t offset) noexcept {
    if (!fits(data, offset, 4)) return std::nullopt;
    return decodeBigEndian<std::uint32_t>(data, offset);
}

}  // namespace qzble
