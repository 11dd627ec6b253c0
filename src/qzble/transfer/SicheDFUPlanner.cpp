/*
 * Turns an unpacked SiChe firmware package directory into a SicheDFUPackageInfo. packageInfo runs
 * the steps in a fixed order. validatePackageDirectory picks the root, which is the given
 * directory or its nested "ota" folder. readOTAIni then takes cpu_mode and flash_type from that
 * root, listImageFiles maps known file names to image IDs, and resolve picks the target and mode
 * from those values, the device type and whether outcom_ota.bin is present. All file access goes
 * through a FileManager, and RealFileManager is the process-wide default.
 */
#include "qzble/transfer/SicheDFUPlanner.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Unicode.hpp"

namespace qzble {

namespace fs = std::filesystem;

namespace {

class RealFileManager final : public SicheDFUPlanner::FileManager {
  public:
    bool exists(const fs::path& path) const override {
        std::error_code ec;
        // symlink_status makes a dangling symbolic link still count as existing; with the error
        // code, an unreadable path gives false instead of throwing.
        return fs::exists(fs::symlink_status(path, ec));
    }
    bool isDirectory(const fs::path& path) const override {
        std::error_code ec;
        // Follows symbolic links; an error gives false.
        return fs::is_directory(path, ec);
    }
    std::vector<fs::path> contentsOfDirectory(const fs::path& path) const override {
        std::vector<fs::path> entries;
        // This iterator form throws filesystem_error on failure, which callers receive unchanged.
        // Names starting with '.' are dropped.
        for (const auto& entry : fs::directory_iterator(path)) {
            const auto name = entry.path().filename().string();
            if (!name.empty() && name.front() == '.') continue;
            entries.push_back(entry.path());
        }
        return entries;
    }
    std::string readFile(const fs::path& path) const override {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
        }
        // Binary mode hands every byte, carriage returns included, to the UTF-8 check unchanged.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Only these six ASCII whitespace characters count, independent of locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string upper(std::string text) {
    // Each byte is passed as unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::shared_ptr<const SicheDFUPlanner::FileManager> SicheDFUPlanner::defaultFileManager() {
    // Function-local static: it is built once on first use and the same instance goes to every
    // caller.
    static const auto manager = std::make_shared<const RealFileManager>();
    return manager;
}

SicheDFUPlan SicheDFUPlanner::resolve(const std::optional<std::string>& cpuMode,
                                      const std::optional<std::string>& flashType,
                                      std::optional<std::int64_t> deviceType, bool hasOutcomOta) {
    // Normalises the ini values, so " sf525 " becomes "SF525" and " NAND" becomes "nand"; an
    // absent value stays absent and never equals a string below.
    const auto cpu = cpuMode ? std::optional(upper(trimmed(*cpuMode))) : std::nullopt;
    const auto flash = flashType ? std::optional(lower(trimmed(*flashType))) : std::nullopt;
    // The order of the checks sets priority. For example, cpu "SF561" with flash "nand" gives
    // nand, not norExt. The device type is consulted only when neither ini value decides.
    if (cpu == "SF525") return {SicheDFUTarget::nand, SicheDFUMode::normal};
    if (flash == "nand") return {SicheDFUTarget::nand, SicheDFUMode::normal};
    if (cpu == "SF561") return {SicheDFUTarget::norExt, SicheDFUMode::normal};
    if (deviceType == 5 || deviceType == 8) return {SicheDFUTarget::nand, SicheDFUMode::normal};
    if (deviceType == 4) return {SicheDFUTarget::norExt, SicheDFUMode::normal};
    // Fallback is NOR. Force mode is chosen only without outcom_ota.bin; for example, no ini,
    // deviceType 3 and no outcom_ota.bin give {nor, force}.
    return {SicheDFUTarget::nor, hasOutcomOta ? SicheDFUMode::normal : SicheDFUMode::force};
}

std::optional<SicheDFUImageFile::ImageID> SicheDFUPlanner::imageID(std::string_view fileName,
                                                                   std::optional<std::int64_t> deviceType) {
    using ID = SicheDFUImageFile::ImageID;
    // Keys are exact, case-sensitive file names. outres.bin and outroot.bin both map to res, and
    // "diff" has no extension.
    static const std::map<std::string_view, ID> table{
        {"ctrl_packet.bin", ID::ctrl}, {"outapp.bin", ID::hcpu},    {"outfont.bin", ID::font},
        {"outres.bin", ID::res},       {"outroot.bin", ID::res},    {"outTINY.bin", ID::tinyFont},
        {"outcom_ota.bin", ID::ota},   {"outex.bin", ID::ex},       {"outlcpu.bin", ID::lcpu},
        {"outdyn.bin", ID::dyn},       {"outmusic.bin", ID::music}, {"diff", ID::nandRes},
    };
    // The same device types 5 and 8 that resolve sends to nand pick the NAND patch; any other or
    // absent type picks the NOR patch.
    if (fileName == "outlcpu_patch.bin") {
        return (deviceType == 5 || deviceType == 8) ? ID::nandLcpuPatch : ID::norLcpuPatch;
    }
    const auto it = table.find(fileName);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

fs::path SicheDFUPlanner::validatePackageDirectory(const fs::path& directory,
                                                   const FileManager& fileManager) {
    if (!fileManager.exists(directory) || !fileManager.isDirectory(directory)) {
        throw QZBLEError::vendorFailed("Siche OTA path must be an unpacked directory");
    }
    const auto nested = directory / "ota";
    // The nested folder wins only when it holds ctrl_packet.bin; otherwise the given directory is
    // the root even if it lacks that file.
    if (fileManager.exists(nested / "ctrl_packet.bin")) return nested;
    return directory;
}

std::vector<SicheDFUImageFile> SicheDFUPlanner::listImageFiles(const fs::path& root,
                                                               std::optional<std::int64_t> deviceType,
                                                               const FileManager& fileManager) {
    std::vector<SicheDFUImageFile> images;
    // Keeps listing order and drops unrecognised names. A package with both outres.bin and
    // outroot.bin yields two res entries.
    for (const auto& entry : fileManager.contentsOfDirectory(root)) {
        if (const auto id = imageID(entry.filename().string(), deviceType)) images.push_back({entry, *id});
    }
    return images;
}

std::pair<std::optional<std::string>, std::optional<std::string>> SicheDFUPlanner::readOTAIni(
    const fs::path& root, const FileManager& fileManager) {
    const auto path = root / "ota.ini";
    if (!fileManager.exists(path)) return {};
    const std::string text = fileManager.readFile(path);
    // Rejected before parsing with std::runtime_error, not a QZBLEError.
    if (!isValidUtf8(asByteView(text))) {
        throw std::runtime_error("ota.ini is not UTF-8 text");
    }
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // The `<=` lets the text after the last newline count as a line: "a=1\nb=2" yields "a=1" and
    // "b=2". When find returns npos, min clamps end to the text size, and start = size + 1 then
    // ends the loop.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Comment and section-header lines are skipped. Sections are not tracked, so a key in any
        // section counts, and a later duplicate key overwrites an earlier one.
        if (line.empty() || line.front() == ';' || line.front() == '[') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Splits at the first '=', so "cpu_mode = sf561 " stores key "cpu_mode" with value
        // "sf561"; keys stay case-sensitive.
        values[trimmed(std::string_view(line).substr(0, equals))] =
            trimmed(std::string_view(line).substr(equals + 1));
    }
    std::pair<std::optional<std::string>, std::optional<std::string>> result;
    if (const auto it = values.find("cpu_mode"); it != values.end()) result.first = upper(it->second);
    if (const auto it = values.find("flash_type"); it != values.end()) result.second = lower(it->second);
    return result;
}

SicheDFUPackageInfo SicheDFUPlanner::packageInfo(const fs::path& directoryURL,
                                                 std::optional<std::int64_t> deviceType,
                                                 const FileManager& fileManager) {
    const auto root = validatePackageDirectory(directoryURL, fileManager);
    auto [cpuMode, flashType] = readOTAIni(root, fileManager);
    auto images = listImageFiles(root, deviceType, fileManager);
    // Presence is judged by the exact file name outcom_ota.bin, the only name that maps to the ota
    // ID.
    const bool hasOutcomOta = std::any_of(images.begin(), images.end(), [](const SicheDFUImageFile& image) {
        return image.url.filename() == "outcom_ota.bin";
    });
    const auto plan = resolve(cpuMode, flashType, deviceType, hasOutcomOta);
    return SicheDFUPackageInfo{root,        plan, std::move(images), std::move(cpuMode), std::move(flashType),
                               hasOutcomOta};
}

}  // namespace qzble
