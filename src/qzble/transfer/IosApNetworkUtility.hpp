#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qzble::async {
class SerialQueue;
}
namespace qzble::platform {
class HotspotConfigurationManager;
class InterfaceAddressSource;
class LocalNetworkServices;
}  // namespace qzble::platform

namespace qzble {

/// The phone services the Wi-Fi join needs. Linux has no hotspot service or local-network
/// browser of its own, so hosts pass the backends in (the simulated ones in tests and demos);
/// an operation whose backend is missing fails with `IosApNetworkUtilityError::unavailable`.
struct IosApNetworkPlatform {
    std::shared_ptr<platform::HotspotConfigurationManager> hotspot;
    std::shared_ptr<platform::InterfaceAddressSource> interfaces;
    std::shared_ptr<platform::LocalNetworkServices> localNetwork;
    /// Where the local-network browser delivers its handlers.
    std::shared_ptr<async::SerialQueue> mainQueue;
    /// The interface whose IPv4 address is the phone's Wi-Fi address.
    std::string wifiInterfaceName = "en0";

    /// The machine's real interface list and nothing else.
    static IosApNetworkPlatform system();
};

class IosApNetworkUtilityError : public std::exception {
  public:
    enum class Kind : std::uint8_t {
        ssidTimedOut,
        userDenied,
        joinFailed,
        localNetworkDenied,
        connectionTimedOut,
        invalidSSID,
        invalidDeviceIP,
        unavailable,
    };

    static IosApNetworkUtilityError ssidTimedOut(std::string ssid) {
        return {Kind::ssidTimedOut, std::move(ssid)};
    }
    static IosApNetworkUtilityError userDenied(std::string text) {
        return {Kind::userDenied, std::move(text)};
    }
    static IosApNetworkUtilityError joinFailed(std::string text) {
        return {Kind::joinFailed, std::move(text)};
    }
    static IosApNetworkUtilityError localNetworkDenied(std::string text) {
        return {Kind::localNetworkDenied, std::move(text)};
    }
    static IosApNetworkUtilityError connectionTimedOut(std::string address) {
        return {Kind::connectionTimedOut, std::move(address)};
    }
    static IosApNetworkUtilityError invalidSSID() { return {Kind::invalidSSID, {}}; }
    static IosApNetworkUtilityError invalidDeviceIP() { return {Kind::invalidDeviceIP, {}}; }
    static IosApNetworkUtilityError unavailable() { return {Kind::unavailable, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const IosApNetworkUtilityError& a, const IosApNetworkUtilityError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

  private:
    IosApNetworkUtilityError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string message_;
};

/// Puts the phone on a device's own Wi-Fi access point and finds the device's IPv4 address
/// there. Stateless: every call owns what it creates. The joins block the calling task; their
/// 0.5 s polls end at once with the task's `CancellationError`, while the hotspot apply, the SSID
/// read and the permission request wait for their platform callback (the prompt is bounded by its
/// 3 s fallback).
///
/// `log` may be empty; when given it must accept calls from any thread, and no line is built
/// without it. The passphrase never reaches a line: lines say only whether the network is secured.
class IosApNetworkUtility {
  public:
    using LogSink = std::function<void(const std::string&)>;

    struct DeviceIPStrategy {
        struct Fixed {
            std::string deviceIP;
            bool waitForSubnet = false;
            friend bool operator==(const Fixed&, const Fixed&) = default;
        };
        struct FixedOrInferredGateway {
            std::string fallbackDeviceIP;
            friend bool operator==(const FixedOrInferredGateway&, const FixedOrInferredGateway&) = default;
        };
        struct Gateway {
            std::string fallbackDeviceIP;
            friend bool operator==(const Gateway&, const Gateway&) = default;
        };
        std::variant<Fixed, FixedOrInferredGateway, Gateway> value;

        static DeviceIPStrategy fixed(std::string deviceIP, bool waitForSubnet) {
            return {Fixed{std::move(deviceIP), waitForSubnet}};
        }
        static DeviceIPStrategy fixedOrInferredGateway(std::string fallbackDeviceIP) {
            return {FixedOrInferredGateway{std::move(fallbackDeviceIP)}};
        }
        static DeviceIPStrategy gateway(std::string fallbackDeviceIP) {
            return {Gateway{std::move(fallbackDeviceIP)}};
        }

        /// The address the strategy names (device or fallback).
        const std::string& address() const;
        /// The log form: "fixed(deviceIP=...,waitForSubnet=true)" and the like.
        std::string text() const;
        friend bool operator==(const DeviceIPStrategy&, const DeviceIPStrategy&) = default;
    };

    IosApNetworkUtility() = delete;

    static std::string join(const IosApNetworkPlatform& platform, const std::string& ssid,
                            const std::string& password, const DeviceIPStrategy& strategy, bool joinOnce,
                            bool requestLocalNetworkAuthorization, double ssidTimeout,
                            double connectionTimeout, const LogSink& log);
    /// The gateway strategy with an 8 s SSID wait and no address wait.
    static std::string join(const IosApNetworkPlatform& platform, const std::string& ssid,
                            const std::string& password, const std::string& fallbackDeviceIP,
                            bool requestLocalNetworkAuthorization, const LogSink& log);
    /// Join once, wait for the device's /24, always ask for the local-network permission.
    static std::string joinTMX(const IosApNetworkPlatform& platform, const std::string& ssid,
                               const std::string& password, const std::string& deviceIP, double ssidTimeout,
                               double connectionTimeout, const LogSink& log);
    /// Never fails; nothing happens for a blank SSID or a platform without a hotspot service.
    static void removeHotspotConfiguration(const IosApNetworkPlatform& platform, const std::string& ssid);

    /// Browses for and publishes the library's own service so the system asks the user, and waits
    /// for the first sign of the answer or at most 3 s.
    static void requestLocalNetworkAuthorization(const IosApNetworkPlatform& platform, const LogSink& log);

    // Address rules.
    static std::optional<std::uint32_t> parseIPv4Address(std::string_view text);
    /// Both addresses parse and agree in their first 24 bits.
    static bool isSameNetwork(std::string_view address, std::string_view other);
    static std::optional<std::string> inferGatewayAddress(std::string_view address);
    static std::optional<std::string> currentWiFiIPv4Address(const IosApNetworkPlatform& platform);
    static std::optional<std::string> inferGatewayFromActiveInterfaces(const IosApNetworkPlatform& platform);
    static std::optional<std::string> wifiSSID(const IosApNetworkPlatform& platform);

    /// Seconds in the lines' form: shortest decimal with at least one fractional digit ("8.0").
    static std::string secondsText(double seconds);
};

}  // namespace qzble
