#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace qzble::platform {

/// Error domain of the hotspot configuration service.
inline constexpr const char* kHotspotConfigurationErrorDomain = "NEHotspotConfigurationErrorDomain";
/// Codes of that domain the library acts on.
inline constexpr std::int64_t kHotspotErrorUserDenied = 7;
inline constexpr std::int64_t kHotspotErrorAlreadyAssociated = 13;

/// A Wi-Fi network the phone is asked to join. An absent passphrase means an open network.
struct HotspotConfiguration {
    std::string ssid;
    std::optional<std::string> passphrase;
    bool isWEP = false;
    bool joinOnce = false;
};

/// The phone's hotspot configuration service and its view of the current Wi-Fi network.
///
/// Completions run wherever the backend delivers them (any thread), exactly once each; they must
/// not be called under a lock of the backend. Errors travel as `PlatformError`.
class HotspotConfigurationManager {
  public:
    virtual ~HotspotConfigurationManager() = default;
    /// Installs `configuration` and joins it; `completion` gets null or the error.
    virtual void apply(const HotspotConfiguration& configuration,
                       std::function<void(std::exception_ptr)> completion) = 0;
    /// Forgets the configuration of `ssid`; nothing happens when there is none.
    virtual void removeConfiguration(const std::string& ssid) = 0;
    /// The name of the Wi-Fi network the phone is on, or nothing.
    virtual void fetchCurrentSSID(std::function<void(std::optional<std::string>)> completion) = 0;
};

}  // namespace qzble::platform
