#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qzble {

/// A 128-bit universally unique identifier. A default-constructed UUID is the nil UUID (all
/// zero), so that value types holding one stay cheap and deterministic; UUID::random() makes a
/// fresh one.
class UUID {
  public:
    using Storage = std::array<std::uint8_t, 16>;

    constexpr UUID() noexcept = default;
    constexpr explicit UUID(const Storage& bytes) noexcept : bytes_(bytes) {}

    /// A random (version 4, RFC 4122 variant) UUID. Safe to call from any thread.
    [[nodiscard]] static UUID random();
    /// Parses the 8-4-4-4-12 hexadecimal form in either case; nothing for anything else.
    [[nodiscard]] static std::optional<UUID> fromString(std::string_view text);

    /// The canonical text form: upper-case hexadecimal in 8-4-4-4-12 groups.
    [[nodiscard]] std::string uuidString() const;
    [[nodiscard]] constexpr const Storage& bytes() const noexcept { return bytes_; }

    friend constexpr bool operator==(const UUID&, const UUID&) = default;
    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

  private:
    Storage bytes_{};
};

}  // namespace qzble

template <>
struct std::hash<qzble::UUID> {
    std::size_t operator()(const qzble::UUID& uuid) const noexcept;
};
