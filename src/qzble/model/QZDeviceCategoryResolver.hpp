#pragma once

#include <optional>

#include "qzble/model/QZDeviceCategory.hpp"

namespace qzble {

struct QZAdvertisementInfo;
struct QZBoundDeviceInfo;
struct QZBLEDevice;
struct QZBLEDeviceInfo;

/// Combines the advertised device kind with the host's bound-device record: the advertised kind
/// decides, the record refines generic glasses into a product line or stands in when nothing
/// was advertised.
class QZDeviceCategoryResolver {
  public:
    QZDeviceCategoryResolver() = delete;

    static std::optional<QZDeviceCategory> resolve(const std::optional<QZAdvertisementInfo>& advertisement,
                                                   const std::optional<QZBoundDeviceInfo>& boundDevice);
    static std::optional<QZDeviceCategory> resolve(const QZBLEDevice& device, const QZBLEDeviceInfo& info);
};

}  // namespace qzble
