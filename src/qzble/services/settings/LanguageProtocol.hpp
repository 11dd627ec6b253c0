#pragma once

namespace qzble {

/// Which frame form the device's language command takes.
enum class LanguageProtocol { legacyAb80, rttEa01, ea80 };

}  // namespace qzble
