#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// Host-supplied zip packing and unpacking; the library has no archive code of its own. Both
/// calls may come from any thread.
///
/// Entry names inside an archive are outside input: an implementation of `unzip` must keep
/// every entry inside `directory` (refuse absolute names, ".." components and symbolic links)
/// and answer false for an archive that tries to leave it.
class QZZipHandler {
  public:
    virtual ~QZZipHandler() = default;
    /// True when the archive at `file` was unpacked into `directory`.
    virtual bool unzip(const std::string& file, const std::string& directory) = 0;
    /// A new archive holding `data` under `binFileName`, or nothing; may throw.
    virtual std::optional<std::filesystem::path> createZip(const Bytes& data,
                                                           const std::string& binFileName) = 0;
};

}  // namespace qzble
