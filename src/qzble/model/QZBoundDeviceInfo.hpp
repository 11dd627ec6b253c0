#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzble {

enum class QZBoundGlassesChipType : std::uint8_t { tmx = 3, np = 5 };

constexpr std::int64_t rawValue(QZBoundGlassesChipType chip) {
    return static_cast<std::int64_t>(chip);
}
std::optional<QZBoundGlassesChipType> fromRawQZBoundGlassesChipType(std::int64_t raw);

/// The host's business record of a bound device.
struct QZBoundDeviceInfo {
    static constexpr std::int64_t productIdGlasses = 11;
    static constexpr std::int64_t productIdAudioGlasses = 23;

    std::optional<std::int64_t> productId;
    std::optional<std::int64_t> chipType;
    std::optional<std::string> supports;
    /// The business code.
    std::optional<std::string> code;
    std::optional<std::string> version;
    std::optional<std::string> bluetoothName;
    std::optional<std::string> mac;
    std::optional<std::string> sn;

    bool isTMXGlasses() const noexcept;
    bool isNPGlasses() const noexcept;
    /// Glasses whose chip type is absent or neither TMX nor NP.
    bool isGZGlasses() const noexcept;
    bool isAudioGlasses() const noexcept;

    friend bool operator==(const QZBoundDeviceInfo&, const QZBoundDeviceInfo&) = default;
};

}  // namespace qzble
