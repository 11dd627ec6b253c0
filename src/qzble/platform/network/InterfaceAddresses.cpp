/*
 * Turns the getifaddrs chain into a vector with one InterfaceAddress per entry. Each entry carries
 * its up and loopback flags and, for IPv4 entries, the numeric host text; entries without an
 * address are kept too.
 */
#include "qzble/platform/network/InterfaceAddresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>

namespace qzble::platform {

std::vector<InterfaceAddress> SystemInterfaceAddresses::addresses() const {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    // A failing getifaddrs gives an empty list, the same as a system with no interfaces.
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress address;
        address.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        address.isUp = (entry->ifa_flags & IFF_UP) != 0;
        address.isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.isIPv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (address.isIPv4) {
            std::array<char, NI_MAXHOST> host{};
            // The length passed is that of an IPv4 socket address, which the AF_INET check above
            // ensures; if the call fails, numericHost stays empty.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                            NI_NUMERICHOST) == 0) {
                address.numericHost = std::string(host.data());
            }
        }
        result.push_back(std::move(address));
    }
    freeifaddrs(list);
    return result;
}

}  // namespace qzble::platform
