#include "qzble/services/settings/SettingsCrcAutoResponder.hpp"

#include "qzble/model/QZBLEError.hpp"

namespace qzble {

bool SettingsCrcAutoResponder::handle(const SettingsCrcRequest&) {
    throw QZBLEError::unsupported();
}

}  // namespace qzble
