/*
 * Describes the host firmware SDK that the update service drives: the image IDs for NOR and NAND
 * packages, a file path paired with an ID, the events the SDK reports, and the abstract SDK
 * interface. The service unzips a package, pairs each image file with one of these IDs, calls one
 * of the start methods with the list, and reads outcomes from an event stream it made beforehand.
 * `stop` is called when an update is cancelled.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qzble/async/AsyncStream.hpp"

namespace qzble {

// Raw values are the ids used in the service's NOR file-name table and are cast straight into this
// type.
enum class OTANorImageID : std::uint8_t {
    hcpu = 0,
    lcpu = 1,
    patch = 2,
    res = 3,
    font = 4,
    ex = 5,
    otaManager = 6,
    tinyFont = 7
};
// NAND ids differ from NOR from 3 upwards, so a raw id means different images in the two layouts.
enum class OTANandImageID : std::uint16_t {
    hcpu = 0,
    lcpu = 1,
    patch = 2,
    res = 3,
    lcpuPatch = 4,
    dyn = 5,
    music = 6
};

// Each converter returns nullopt above its highest enumerator, 7 for NOR and 6 for NAND.
std::optional<OTANorImageID> OTANorImageIDFromRaw(std::uint8_t raw);
std::optional<OTANandImageID> OTANandImageIDFromRaw(std::uint16_t raw);

struct OTANorImageInfo {
    std::filesystem::path path;
    OTANorImageID imageID = OTANorImageID::hcpu;
    friend bool operator==(const OTANorImageInfo&, const OTANorImageInfo&) = default;
};

struct OTANandImageInfo {
    std::filesystem::path path;
    OTANandImageID imageID = OTANandImageID::hcpu;
    friend bool operator==(const OTANandImageInfo&, const OTANandImageInfo&) = default;
};

/// What the host's SiChe firmware SDK reports.
struct QZOTASDKEvent {
    struct BleStateChanged {
        bool blePoweredOn = false;
        friend bool operator==(const BleStateChanged&, const BleStateChanged&) = default;
    };
    // The service reports completedBytes / totalBytes as the fraction; stage is not read there.
    struct Progress {
        std::int64_t stage = 0;
        std::int64_t totalBytes = 0;
        std::int64_t completedBytes = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    /// No message means success.
    struct Completed {
        std::optional<std::string> errorMessage;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    // Exactly one of the three event kinds per event.
    std::variant<BleStateChanged, Progress, Completed> value;
    friend bool operator==(const QZOTASDKEvent&, const QZOTASDKEvent&) = default;
};

/// The host's SiChe firmware SDK. The start calls return at once; the outcome arrives on event
/// streams made before the start. Called from the firmware-update service's tasks.
class QZOTASDK {
  public:
    virtual ~QZOTASDK() = default;
    // A busy SDK makes the service refuse a new update before it unpacks anything.
    virtual bool isBusy() const = 0;
    virtual bool isPoweredOn() const = 0;
    virtual async::AsyncStream<QZOTASDKEvent> makeEventStream() = 0;
    // The service passes triggerMode 1 and a responseFrequency of 5 for older phones and 20
    // otherwise.
    virtual void startNorV1(const std::string& deviceIdentifier, const std::filesystem::path& ctrlFileURL,
                            const std::vector<OTANorImageInfo>& imageFiles, std::int64_t triggerMode,
                            std::uint8_t responseFrequency) = 0;
    virtual void startNorV2(const std::string& deviceIdentifier, const std::filesystem::path& ctrlFileURL,
                            const std::vector<OTANorImageInfo>& imageFiles, bool tryResume,
                            std::uint8_t responseFrequency) = 0;
    // Resource and control files are optional here, unlike the NOR starts, which take a control
    // file path.
    virtual void startNand(const std::string& deviceIdentifier,
                           const std::optional<std::filesystem::path>& resourceURL,
                           const std::optional<std::filesystem::path>& ctrlFileURL,
                           const std::vector<OTANandImageInfo>& imageFiles, bool tryResume,
                           std::uint8_t responseFrequency) = 0;
    // Called from a cancellation handler, so it may run on a thread other than the update's.
    virtual void stop() = 0;
};

}  // namespace qzble
