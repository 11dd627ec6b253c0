#include "qzble/support/UUID.hpp"

#include <random>

#include "qzble/support/Hex.hpp"

namespace qzble {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kTextLength = 36;

bool isHyphenPosition(std::size_t i) noexcept {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// One engine per thread: no lock on the hot path, and each is seeded from the system's entropy
// source so that threads do not share sequences.
std::mt19937_64& engine() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seeds{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seeds);
    }();
    return generator;
}

}  // namespace

UUID UUID::random() {
    std::mt19937_64& generator = engine();
    Storage bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t word = generator();
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[half * 8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    Storage bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kTextLength;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);  // a hyphen never falls inside a byte
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    std::string out;
    out.reserve(kTextLength);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[bytes_[i] >> 4]);
        out.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return out;
}

}  // namespace qzble

std::size_t std::hash<qzble::UUID>::operator()(const qzble::UUID& uuid) const noexcept {
    // FNV-1a over the 16 bytes; random UUIDs are already uniform, parsed ones may not be.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : uuid.bytes()) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}
