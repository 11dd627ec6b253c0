#pragma once

#include <string>

namespace qzble::platform {

/// The phone's model name as the platform reports it. The simulated platform reports
/// "Simulated Phone" until a test or the demo sets another name.
std::string phoneModelName();
void setSimulatedPhoneModelName(std::string name);

}  // namespace qzble::platform
