#pragma once

#include "qzble/install/QZZipHandler.hpp"

namespace qzble {

/// The built-in handler: unpacks nothing (false) and packs nothing (no archive); touches no file.
/// A host that needs real archives builds the install and firmware-update services with its own.
struct DefaultZipHandler : QZZipHandler {
    bool unzip(const std::string& file, const std::string& directory) override;
    std::optional<std::filesystem::path> createZip(const Bytes& data,
                                                   const std::string& binFileName) override;
};

}  // namespace qzble
