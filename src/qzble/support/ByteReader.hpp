#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The one reader of device input. Reads big-endian fields from a byte view, front to back or at
/// a given offset. Every read past the end yields an empty optional (or false) and leaves the
/// position where it was, in every build: a decoder can try a field and fall back without
/// checking lengths first, and a length check it forgot costs a missing value, never a read out
/// of bounds. The view must outlive the reader.
class ByteReader {
  public:
    explicit ByteReader(ByteView data) noexcept : data_(data) {}

    [[nodiscard]] ByteView data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }

    [[nodiscard]] std::size_t position() const noexcept { return position_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - position_; }
    [[nodiscard]] bool atEnd() const noexcept { return position_ == data_.size(); }

    [[nodiscard]] std::optional<std::uint8_t> readU8() noexcept;
    [[nodiscard]] std::optional<std::uint16_t> readU16() noexcept;
    [[nodiscard]] std::optional<std::uint32_t> readU32() noexcept;
    [[nodiscard]] std::optional<std::uint64_t> readU64() noexcept;

    /// The next n bytes as a copy.
    [[nodiscard]] std::optional<Bytes> readBytes(std::size_t n);
    /// The next n bytes as a view into the reader's data (no copy).
    [[nodiscard]] std::optional<ByteView> readView(std::size_t n) noexcept;
    /// The remaining bytes as a view; the reader ends up at the end.
    [[nodiscard]] ByteView readRest() noexcept;
    /// The next n bytes as text; invalid UTF-8 is repaired with U+FFFD rather than rejected,
    /// because device text is not trusted to be well formed.
    [[nodiscard]] std::optional<std::string> readUtf8(std::size_t n);

    /// Moves forward by n bytes; false (and no move) when fewer than n remain.
    bool skip(std::size_t n) noexcept;
    /// Moves to an absolute offset (the end included); false (and no move) past the end.
    bool seek(std::size_t offset) noexcept;

    // Reads at an absolute offset; they leave the position alone.
    [[nodiscard]] std::optional<std::uint8_t> u8At(std::size_t offset) const noexcept;
    [[nodiscard]] std::optional<std::uint16_t> be16At(std::size_t offset) const noexcept;
    [[nodiscard]] std::optional<std::uint32_t> be32At(std::size_t offset) const noexcept;
    [[nodiscard]] std::optional<std::uint64_t> be64At(std::size_t offset) const noexcept;
    [[nodiscard]] std::optional<ByteView> viewAt(std::size_t offset, std::size_t n) const noexcept;
    /// True when the byte at offset exists and equals value (a switch that is on is 1).
    [[nodiscard]] bool byteIs(std::size_t offset, std::uint8_t value) const noexcept;
    /// The bytes from offset to the end; empty when offset is at or past the end.
    [[nodiscard]] ByteView tailFrom(std::size_t offset) const noexcept;
    /// The bytes from offset to the end as text; empty when there are none or they are not valid
    /// UTF-8 (a device that sends broken text gets no half-decoded string).
    [[nodiscard]] std::string utf8TailOrEmpty(std::size_t offset) const;

  private:
    template <typename T>
    std::optional<T> readBigEndian() noexcept;

    ByteView data_;
    std::size_t position_ = 0;
};

/// T built from every field, or nothing when any read failed: the fields of one record are read
/// first and the record exists only when all of them arrived.
template <class T, class... Field>
[[nodiscard]] std::optional<T> makeIfAll(const std::optional<Field>&... fields) {
    if ((!fields || ...)) return std::nullopt;
    return T{*fields...};
}

/// The big-endian 16-bit value at offset, or nothing when the view is too short.
[[nodiscard]] std::optional<std::uint16_t> be16(ByteView data, std::size_t offset) noexcept;
/// The big-endian 32-bit value at offset, or nothing when the view is too short.
[[nodiscard]] std::optional<std::uint32_t> be32(ByteView data, std::size_t offset) noexcept;

}  // namespace qzble
