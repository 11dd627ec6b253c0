#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qzble/transfer/SicheDFUPackageInfo.hpp"

namespace qzble {

/// Reads an unpacked SiChe firmware package and decides how the host's firmware SDK installs it.
/// Stateless; reads the file system only through the given `FileManager`.
class SicheDFUPlanner {
  public:
    /// The few file-system questions the planner asks. Failures are thrown and passed on.
    class FileManager {
      public:
        virtual ~FileManager() = default;
        virtual bool exists(const std::filesystem::path& path) const = 0;
        virtual bool isDirectory(const std::filesystem::path& path) const = 0;
        /// The entries of a directory (not recursive), hidden ones left out, in listing order.
        virtual std::vector<std::filesystem::path> contentsOfDirectory(
            const std::filesystem::path& path) const = 0;
        /// The whole file as bytes in a string.
        virtual std::string readFile(const std::filesystem::path& path) const = 0;
    };

    /// The process's real file system; symbolic links are not followed when listing.
    static std::shared_ptr<const FileManager> defaultFileManager();

    static SicheDFUPlan resolve(const std::optional<std::string>& cpuMode,
                                const std::optional<std::string>& flashType,
                                std::optional<std::int64_t> deviceType, bool hasOutcomOta);

    /// Throws `QZBLEError::vendorFailed` when the path is not a directory; file-system and
    /// decoding errors are passed on.
    static SicheDFUPackageInfo packageInfo(const std::filesystem::path& directoryURL,
                                           std::optional<std::int64_t> deviceType,
                                           const FileManager& fileManager);

    static std::optional<SicheDFUImageFile::ImageID> imageID(std::string_view fileName,
                                                             std::optional<std::int64_t> deviceType);

    static std::filesystem::path validatePackageDirectory(const std::filesystem::path& directory,
                                                          const FileManager& fileManager);
    static std::vector<SicheDFUImageFile> listImageFiles(const std::filesystem::path& root,
                                                         std::optional<std::int64_t> deviceType,
                                                         const FileManager& fileManager);
    /// (cpuMode, flashType) from root/"ota.ini"; both absent when the file is missing.
    static std::pair<std::optional<std::string>, std::optional<std::string>> readOTAIni(
        const std::filesystem::path& root, const FileManager& fileManager);
};

}  // namespace qzble
