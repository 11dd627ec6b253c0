#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Reads big-endian fields from a byte view front to back. Every read past the end yields an
/// empty optional (or false) and leaves the position where it was, so a decoder can try a field
/// and fall back without having to check lengths first. The view must outlive the reader.
class ByteReader {
public:
    explicit ByteReader(ByteView data) noexcept : data_(data) {}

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

private:
    template <typename T>
    std::optional<T> readBigEndian() noexcept;

    ByteView data_;
    std::size_t position_ = 0;
};

/// The big-endian 16-bit value at offset, or nothing when the view is too short.
[[nodiscard]] std::optional<std::uint16_t> be16(ByteView data, std::size_t offset) noexcept;
/// The big-endian 32-bit value at offset, or nothing when the view is too short.
[[nodiscard]] std::optional<std::uint32_t> be32(ByteView data, std::size_t offset) noexcept;

}  // namespace qzble
