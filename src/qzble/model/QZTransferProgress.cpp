/*
 * Maps the three transfer enums to and from text through fixed name tables, and computes the whole
 * percent of a progress report. toString indexes a table by the enum's underlying value, and
 * enumFromName looks the name up in the same table, so each table must list its names in the
 * enum's declaration order.
 */
#include "qzble/model/QZTransferProgress.hpp"

#include <array>
#include <limits>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {

// Twelve names, one for each QZTransferKind case, in the order the cases are declared.
constexpr std::array<std::string_view, 12> kKindNames{
    "dial",   "customDial", "ota",  "music",   "app",   "gallery",
    "avatar", "navigation", "ring", "barrage", "ebook", "genericFile",
};
constexpr std::array<std::string_view, 7> kAdapterNames{"siche",  "fileTrans", "ftp",        "raw",
                                                        "nordic", "zk",        "normalImage"};
constexpr std::array<std::string_view, 7> kStateNames{"queued",    "preparing", "transferring", "verifying",
                                                      "completed", "failed",    "cancelled"};

}  // namespace

std::string_view toString(QZTransferKind value) {
    return kKindNames[static_cast<std::size_t>(value)];
}
std::optional<QZTransferKind> QZTransferKindFromString(std::string_view text) {
    return enumFromName<QZTransferKind>(kKindNames, text);
}
std::string_view toString(QZTransferAdapterKind value) {
    return kAdapterNames[static_cast<std::size_t>(value)];
}
std::optional<QZTransferAdapterKind> QZTransferAdapterKindFromString(std::string_view text) {
    return enumFromName<QZTransferAdapterKind>(kAdapterNames, text);
}
std::string_view toString(QZTransferState value) {
    return kStateNames[static_cast<std::size_t>(value)];
}
std::optional<QZTransferState> QZTransferStateFromString(std::string_view text) {
    return enumFromName<QZTransferState>(kStateNames, text);
}

std::int64_t QZTransferProgress::percent() const noexcept {
    // For sentBytes 50 and totalBytes 200 the exact branch gives 50 * 100 / 200 = 25. A total
    // below 1, or nothing sent, gives 0.
    if (totalBytes < 1 || sentBytes <= 0) return 0;
    if (sentBytes >= totalBytes) return 100;
    // Here 0 < sentBytes < totalBytes. Exact integer arithmetic unless sentBytes * 100 would leave
    // the 64-bit range; then a long double quotient, truncated, is close enough.
    if (sentBytes <= std::numeric_limits<std::int64_t>::max() / 100) return sentBytes * 100 / totalBytes;
    // Here sentBytes is above max / 100, so the product would overflow. The quotient is taken in
    // long double instead, and the clamp keeps the truncated result at most 100 whatever the
    // rounding.
    const auto ratio = static_cast<long double>(sentBytes) * 100.0L / static_cast<long double>(totalBytes);
    const auto whole = static_cast<std::int64_t>(ratio);
    return whole > 100 ? 100 : whole;
}

}  // namespace qzble
