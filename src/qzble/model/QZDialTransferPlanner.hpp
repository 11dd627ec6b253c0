#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qzble/model/QZTransferProgress.hpp"

namespace qzble {

enum class QZDialPackageType : std::uint8_t { nordicZip = 1, bin = 2, rttDial = 3, sicheZip = 4 };

constexpr std::int64_t rawValue(QZDialPackageType type) {
    return static_cast<std::int64_t>(type);
}
/// 1 to 4; nothing for any other value.
std::optional<QZDialPackageType> fromRawQZDialPackageType(std::int64_t raw);

enum class QZDialTransferMode : std::uint8_t { ftp, raw, nordic, rtt, siche, unsupported };

std::string_view toString(QZDialTransferMode mode);
std::optional<QZDialTransferMode> QZDialTransferModeFromString(std::string_view text);

/// Device platform numbers of the Zhongke chips.
enum class QZZhongkePlatformProfile : std::uint8_t { legacy, series568x569x, series202x, series579x };

/// When market watch faces take the FTP route of the Zhongke adapter.
enum class QZZhongkeMarketDialFTPPolicy : std::uint8_t { none, requiresBigFileCapability, always };

/// 3, 9, 10 and 12 name a profile; every other or an absent platform number gives none.
std::optional<QZZhongkePlatformProfile> QZZhongkePlatformProfileFromPlatform(
    std::optional<std::int64_t> platform);
QZZhongkeMarketDialFTPPolicy marketDialFTPPolicy(QZZhongkePlatformProfile profile);

struct QZDialTransferPlan {
    QZDialTransferMode mode = QZDialTransferMode::unsupported;
    std::optional<QZTransferAdapterKind> adapter;

    friend bool operator==(const QZDialTransferPlan&, const QZDialTransferPlan&) = default;
};

/// How a watch-face package travels to the device.
class QZDialTransferPlanner {
  public:
    QZDialTransferPlanner() = delete;

    /// Newer Zhongke platforms take the FTP route of the Zhongke adapter, whatever the package (some
    /// only with big-file transport); every other device takes the route of the package type.
    static QZDialTransferPlan plan(std::optional<std::int64_t> platform, bool supportsBigFileTransport,
                                   std::optional<QZDialPackageType> packageType);
};

}  // namespace qzble
