#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qzble::platform {

/// One entry of the system's interface address list, as far as the library reads it.
struct InterfaceAddress {
    std::string name;
    bool isUp = false;
    bool isLoopback = false;
    /// True for an IPv4 address.
    bool isIPv4 = false;
    /// The numeric host text of the address; nothing when it could not be written.
    std::optional<std::string> numericHost;

    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

/// The interface address list. A failing list is an empty one.
class InterfaceAddressSource {
  public:
    virtual ~InterfaceAddressSource() = default;
    virtual std::vector<InterfaceAddress> addresses() const = 0;
};

/// The real list, from `getifaddrs` and `getnameinfo`.
class SystemInterfaceAddresses final : public InterfaceAddressSource {
  public:
    std::vector<InterfaceAddress> addresses() const override;
};

}  // namespace qzble::platform
