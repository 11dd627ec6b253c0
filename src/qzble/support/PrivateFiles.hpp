#pragma once

#include <filesystem>
#include <string_view>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Files the library writes live in one directory of this process's own, made once with an
/// unpredictable name and mode 0700 under the system's temporary directory.
/// Throws `std::filesystem::filesystem_error` when it cannot be made.
[[nodiscard]] std::filesystem::path privateTemporaryDirectory();

/// True for a name that can stand as one path component: not empty, not "." or "..", no "/",
/// no NUL and no other control character.
[[nodiscard]] bool isSafePathComponent(std::string_view name) noexcept;

/// Makes `parent / name` (mode 0700) unless it is already a directory of ours; refuses a name
/// that is not a safe component and a path that is a symbolic link or not a directory.
/// Throws `std::filesystem::filesystem_error`.
std::filesystem::path makePrivateSubdirectory(const std::filesystem::path& parent, std::string_view name);

/// Writes `data` to `directory / name` through a fresh file (exclusive create, mode 0600, no
/// symlink following) that then replaces the target, so a reader never sees half a file and no
/// link planted at the target is followed. Throws `std::filesystem::filesystem_error`.
std::filesystem::path writeFileAtomically(const std::filesystem::path& directory, std::string_view name,
                                          ByteView data);

}  // namespace qzble
