/*
 * Merges decoded device-information answers into the held QZBLEDeviceInfo record, one answer per
 * apply call. apply dispatches on the answer's variant case. The FF20, FF92 and FF9B cases go to
 * their own helpers, and the other cases are written inline. Each data answer adds its source tag
 * to loadedSources, while bond, pairing and link-connection answers set only the accumulator's own
 * optional fields. Order matters where answers overlap: a firmware answer keeps the connection
 * flags and chip from an earlier capabilities answer, and it fills deviceType only when none is
 * known yet.
 */
#include "qzble/session/DeviceInfoAccumulator.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace qzble {

namespace {

// Combines several lambdas into one callable, so std::visit runs the lambda whose parameter
// matches the active case; the deduction guide below infers the lambda types.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Keeps absence as absence: a byte 0x2A becomes 42, and nullopt stays nullopt.
std::optional<std::int64_t> widen(std::optional<std::uint8_t> byte) {
    if (byte) return std::int64_t{*byte};
    return std::nullopt;
}

// Hand-built responses may carry any double; keep the conversion total rather than undefined.
std::int64_t wholePixels(double value) {
    // NaN and infinities become 0, because casting them to an integer is undefined.
    if (!std::isfinite(value)) return 0;
    // Bound just under the int64 limit of about 9.22e18, so every value that reaches the cast
    // fits; 1e19 becomes the int64 maximum and -1e19 the minimum.
    constexpr double kMax = 9.2e18;
    if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
    // Truncates toward zero: 240.9 becomes 240 and -0.5 becomes 0.
    return static_cast<std::int64_t>(value);
}

// A missing shape is stored as unknown, so the capability screen always carries a shape.
QZDeviceScreen screenOf(const QZSize& size, std::optional<QZScreenShape> shape) {
    return QZDeviceScreen{wholePixels(size.width), wholePixels(size.height),
                          shape.value_or(QZScreenShape::unknown)};
}

}  // namespace

void DeviceInfoAccumulator::apply(const DeviceInfoResponse& response) {
    using R = DeviceInfoResponse;
    QZBLEDeviceInfo& info = deviceInfo_;
    // Each alternative of DeviceInfoResponse::Value needs a lambda here; adding a case to the
    // variant without one stops this call from compiling.
    std::visit(Overloaded{
                   [&](const R::ConnectionCapabilities& c) { applyCapabilities(c.capabilities); },
                   [&](const R::Firmware& f) { applyFirmware(f.info); },
                   [&](const R::FirmwareExtension& e) { applyFirmwareExtension(e.info); },
                   [&](const R::Battery& b) {
                       info.loadedSources.insert(QZDeviceInfoSource::ff91);
                       info.batteryPercent = b.battery.percent;
                   },
                   [&](const R::Mtu& m) {
                       info.loadedSources.insert(QZDeviceInfoSource::ffA7);
                       // The phone MTU goes both to the record and to its capabilities, and the
                       // dial market version goes both to the accumulator and to the record.
                       info.mtu = m.info.phoneMTU;
                       info.capabilities.mtu = m.info.phoneMTU;
                       dialMarketVersion_ = m.info.dialMarketVersion;
                       info.dialMarketFrameworkVersion = m.info.dialMarketVersion;
                   },
                   [&](const R::Screen& s) {
                       info.loadedSources.insert(QZDeviceInfoSource::ea0014);
                       info.screenSize = s.size;
                       info.screenShape = s.shape;
                       // Whichever screen source is applied last sets the capability screen.
                       info.capabilities.screen = screenOf(s.size, s.shape);
                   },
                   [&](const R::DeviceSN& s) {
                       info.loadedSources.insert(QZDeviceInfoSource::ffAA);
                       info.sn = s.sn;
                   },
                   [&](const R::AudioMAC& a) {
                       info.loadedSources.insert(QZDeviceInfoSource::ffA1);
                       info.audioMac = a.mac;
                   },
                   [&](const R::BondStatus& b) { bondStatus_ = b.status; },
                   [&](const R::ConnectionPairing& p) { connectionPairingResult_ = p.result; },
                   [&](const R::ClassicBluetoothConnected& c) { isClassicBluetoothConnected_ = c.connected; },
                   [&](const R::AudioBluetoothConnected& a) { isAudioBluetoothConnected_ = a.connected; },
               },
               response.value);
}

void DeviceInfoAccumulator::applyCapabilities(const QZConnectionCapabilities& c) {
    QZBLEDeviceInfo& info = deviceInfo_;
    info.loadedSources.insert(QZDeviceInfoSource::ff20);
    info.devicePlatform = c.platform;
    info.connectFlag1 = widen(c.connectFlag1);
    info.functionFlag1 = widen(c.functionFlag1);
    info.otaMode = widen(c.otaMode);
    info.deviceType = widen(c.deviceType);
    info.chipType = fromRawQZChipType(c.chipType);
    // Chip family stays unknown when the raw chip byte maps to no chip type.
    info.capabilities.chip = info.chipType ? family(*info.chipType) : QZChipFamily::unknown;
    info.capabilities.supportsClassicBluetoothPairing = c.isClassicBluetoothPairingSupported;
    info.capabilities.supportsDualMode = c.isDualMode;
    info.capabilities.supportsRideCodeV2 = c.supportsRideCodeV2;
    info.capabilities.supportsPressureData = c.supportsPressureData;
    info.capabilities.supportsBigFileTransport = c.supportsBigFileTransport;
}

void DeviceInfoAccumulator::applyFirmware(const QZFirmwareInfo& f) {
    QZBLEDeviceInfo& info = deviceInfo_;
    info.loadedSources.insert(QZDeviceInfoSource::ff92);
    info.firmwareVersion = f.version;
    info.otaVersionCode = f.version;
    info.firmwareMajorVersion = f.firmwareMajorVersion;
    info.firmwareMinorVersion = f.firmwareMinorVersion;
    info.wristbandTypeNumber = f.wristbandTypeNumber;
    info.multipleDialType = f.multipleDialType;
    info.functionControlFlags1 = f.functionControlFlags1;
    info.paymentFunction = f.paymentFunction;
    info.reserved13 = f.reserved13;
    info.reserved14 = f.reserved14;
    info.functionControlFlags2 = f.functionControlFlags2;
    info.wristbandType = f.wristbandType;
    info.messageRemindType = f.messageRemindType;
    info.customWatchfaceType = f.customWatchfaceType;
    info.languageNumber = f.languageNumber;
    // bandVersionCode always takes the firmware's device type, even when deviceType keeps the FF20
    // value.
    info.bandVersionCode = f.deviceType;
    // The capabilities answer knows the device type better; the firmware's is only a fallback.
    if (!info.deviceType) info.deviceType = f.deviceType;

    // The connection-capability flags and the chip come from FF20 and survive a firmware answer.
    const QZDeviceCapabilities kept = info.capabilities;
    // A firmware answer replaces the whole capability set; only the fields restored below carry
    // over.
    info.capabilities = f.capabilities;
    info.capabilities.supportsClassicBluetoothPairing = kept.supportsClassicBluetoothPairing;
    info.capabilities.supportsDualMode = kept.supportsDualMode;
    info.capabilities.supportsRideCodeV2 = kept.supportsRideCodeV2;
    info.capabilities.supportsPressureData = kept.supportsPressureData;
    info.capabilities.supportsBigFileTransport = kept.supportsBigFileTransport;
    info.capabilities.chip = kept.chip;

    // Screen size and shape are overwritten only when the firmware's screen code is in the table,
    // so a code of 0 leaves the earlier values in place.
    if (f.screenSize) info.screenSize = f.screenSize;
    if (f.screenShape) info.screenShape = f.screenShape;
    if (f.screenSize) info.capabilities.screen = screenOf(*f.screenSize, f.screenShape);
}

void DeviceInfoAccumulator::applyFirmwareExtension(const QZFirmwareExtensionInfo& e) {
    QZBLEDeviceInfo& info = deviceInfo_;
    info.loadedSources.insert(QZDeviceInfoSource::ff9B);
    // Keeps the whole extension answer, including equipmentCode, which the record has no field
    // for.
    firmwareExtension_ = e;
    info.extendedWristbandType = e.extendedWristbandType;
    info.messageRemindType9b = e.messageRemindType9b;
    info.screenSaverStatus = e.screenSaverStatus;
    info.subCode = e.subCode;
    // A count or version of 0 says nothing against what an earlier answer established.
    if (e.customDialCount) {
        info.customWatchfaceBgNum = e.customDialCount;
        // A count of 3 turns supportsCustomDial on; a count of 0 is still stored but leaves the
        // flag as it was.
        if (*e.customDialCount >= 1) info.capabilities.supportsCustomDial = true;
    }
    if (e.appMarketFrameworkVersion) {
        info.appstoreFrameworkVersion = e.appMarketFrameworkVersion;
        if (*e.appMarketFrameworkVersion >= 1) info.capabilities.supportsAppMarket = true;
    }
}

// Replaces any earlier bound-device record whole.
void DeviceInfoAccumulator::updateBoundDeviceInfo(const QZBoundDeviceInfo& info) {
    deviceInfo_.boundDevice = info;
    deviceInfo_.loadedSources.insert(QZDeviceInfoSource::boundDeviceModel);
}

}  // namespace qzble
