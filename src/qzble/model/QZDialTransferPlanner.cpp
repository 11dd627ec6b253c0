/*
 * Picks how a watch-face package reaches the device, and converts package types, transfer modes
 * and platform numbers to and from their raw forms. plan first maps the platform number to a
 * Zhongke profile, and that profile to an FTP policy. If the policy allows, every package goes
 * over FTP through the Zhongke adapter. Otherwise the package type picks the mode and the adapter.
 */
#include "qzble/model/QZDialTransferPlanner.hpp"

#include <array>

#include "qzble/support/EnumNames.hpp"

namespace qzble {

namespace {
// Indexed by the mode's numeric value, so the entries must stay in the enum's declaration order.
constexpr std::array<std::string_view, 6> kModeNames{"ftp", "raw", "nordic", "rtt", "siche", "unsupported"};
}

std::optional<QZDialPackageType> fromRawQZDialPackageType(std::int64_t raw) {
    // The package types run from 1 to 4 without gaps, so a range check suffices.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<QZDialPackageType>(raw);
}

std::string_view toString(QZDialTransferMode mode) {
    return kModeNames[static_cast<std::size_t>(mode)];
}

std::optional<QZDialTransferMode> QZDialTransferModeFromString(std::string_view text) {
    return enumFromName<QZDialTransferMode>(kModeNames, text);
}

std::optional<QZZhongkePlatformProfile> QZZhongkePlatformProfileFromPlatform(
    std::optional<std::int64_t> platform) {
    if (!platform) return std::nullopt;
    switch (*platform) {
        case 3:
            return QZZhongkePlatformProfile::legacy;
        case 9:
            return QZZhongkePlatformProfile::series568x569x;
        case 10:
            return QZZhongkePlatformProfile::series202x;
        case 12:
            return QZZhongkePlatformProfile::series579x;
        default:
            return std::nullopt;
    }
}

QZZhongkeMarketDialFTPPolicy marketDialFTPPolicy(QZZhongkePlatformProfile profile) {
    switch (profile) {
        case QZZhongkePlatformProfile::legacy:
            return QZZhongkeMarketDialFTPPolicy::none;
        case QZZhongkePlatformProfile::series568x569x:
        case QZZhongkePlatformProfile::series579x:
            return QZZhongkeMarketDialFTPPolicy::requiresBigFileCapability;
        case QZZhongkePlatformProfile::series202x:
            return QZZhongkeMarketDialFTPPolicy::always;
    }
    return QZZhongkeMarketDialFTPPolicy::none;
}

QZDialTransferPlan QZDialTransferPlanner::plan(std::optional<std::int64_t> platform,
                                               bool supportsBigFileTransport,
                                               std::optional<QZDialPackageType> packageType) {
    if (const auto profile = QZZhongkePlatformProfileFromPlatform(platform)) {
        const auto policy = marketDialFTPPolicy(*profile);
        // For example, platform 9 with big-file transport gives ftp over zk, while without it the
        // package type decides. Platform 10 gives ftp either way.
        if (policy == QZZhongkeMarketDialFTPPolicy::always ||
            (policy == QZZhongkeMarketDialFTPPolicy::requiresBigFileCapability && supportsBigFileTransport))
            return {QZDialTransferMode::ftp, QZTransferAdapterKind::zk};
    }
    // With no package type and no FTP route, the result is unsupported with no adapter.
    if (!packageType) return {QZDialTransferMode::unsupported, std::nullopt};
    switch (*packageType) {
        case QZDialPackageType::nordicZip:
            return {QZDialTransferMode::nordic, QZTransferAdapterKind::nordic};
        case QZDialPackageType::bin:
            return {QZDialTransferMode::raw, QZTransferAdapterKind::raw};
        case QZDialPackageType::rttDial:
            // rtt has no transfer adapter, so the plan names a mode but leaves the adapter empty.
            return {QZDialTransferMode::rtt, std::nullopt};
        case QZDialPackageType::sicheZip:
            return {QZDialTransferMode::siche, QZTransferAdapterKind::siche};
    }
    // Reached only for a type value outside the four cases.
    return {QZDialTransferMode::unsupported, std::nullopt};
}

}  // namespace qzble
