/*
 * Builds the install error's fixed message text and maps raw dial-install values back to the enum.
 */
#include "qzble/install/FileInstallTypes.hpp"

namespace qzble {

FileInstallError::FileInstallError(Kind kind, std::string detail)
    : kind_(kind),
      detail_(std::move(detail)),
      text_("The operation couldn't be completed. (QZBLECore.FileInstallError error " +
            std::to_string(static_cast<int>(kind)) + ".)") {}

std::optional<DialInstallType> fromRawDialInstallType(std::uint16_t raw) {
    // Values 0 to 5 match the enum; anything larger is unknown.
    if (raw > 5) return std::nullopt;
    return static_cast<DialInstallType>(raw);
}

}  // namespace qzble
