#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzble {

/// Where a SiChe firmware update is written.
enum class SicheDFUTarget : std::uint8_t { nand, norExt, nor };
/// `force` is for a NOR update whose package lacks the common OTA image.
enum class SicheDFUMode : std::uint8_t { normal, force };

std::string_view toString(SicheDFUTarget value);
std::optional<SicheDFUTarget> SicheDFUTargetFromString(std::string_view text);
std::string_view toString(SicheDFUMode value);
std::optional<SicheDFUMode> SicheDFUModeFromString(std::string_view text);

struct SicheDFUPlan {
    SicheDFUTarget target = SicheDFUTarget::nand;
    SicheDFUMode mode = SicheDFUMode::normal;
    friend bool operator==(const SicheDFUPlan&, const SicheDFUPlan&) = default;
};

struct SicheDFUImageFile {
    enum class ImageID : std::uint8_t {
        ctrl,
        hcpu,
        font,
        res,
        tinyFont,
        ota,
        ex,
        lcpu,
        norLcpuPatch,
        nandLcpuPatch,
        dyn,
        music,
        nandRes,
    };

    std::filesystem::path url;
    ImageID imageID = ImageID::ctrl;
    friend bool operator==(const SicheDFUImageFile&, const SicheDFUImageFile&) = default;
};

std::string_view toString(SicheDFUImageFile::ImageID value);
std::optional<SicheDFUImageFile::ImageID> SicheDFUImageIDFromString(std::string_view text);

/// What an unpacked SiChe firmware package holds and how to install it.
struct SicheDFUPackageInfo {
    std::filesystem::path directoryURL;  // the package root
    SicheDFUPlan plan;
    std::vector<SicheDFUImageFile> imageFiles;  // in directory-listing order
    std::optional<std::string> cpuMode;
    std::optional<std::string> flashType;
    bool hasOutcomOta = false;
    friend bool operator==(const SicheDFUPackageInfo&, const SicheDFUPackageInfo&) = default;
};

}  // namespace qzble
