/*
 * Stub archive handler: both operations ignore their arguments, unzip reports failure and
 * createZip returns no path.
 */
#include "qzble/services/settings/DefaultZipHandler.hpp"

namespace qzble {

bool DefaultZipHandler::unzip(const std::string&, const std::string&) {
    return false;
}

std::optional<std::filesystem::path> DefaultZipHandler::createZip(const Bytes&, const std::string&) {
    return std::nullopt;
}

}  // namespace qzble
