/*
 * Joins a device's Wi-Fi access point through the platform hotspot and returns the address the
 * device is reached at. join checks its inputs, applies the hotspot configuration and polls until
 * the SSID matches. It then picks the device address by strategy: a fixed address, optionally
 * after the Wi-Fi address shares its /24; a fallback or inferred .1 gateway; or a gateway read
 * once from the active interfaces. Local network authorization can follow, where a browser, a
 * published service and a 3 s fallback race to end one blocking wait. Every wait blocks the
 * calling thread, and each step reports lines to an optional log sink.
 */
#include "qzble/transfer/IosApNetworkUtility.hpp"

#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "qzble/async/Clock.hpp"
#include "qzble/async/Continuation.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"
#include "qzble/platform/network/HotspotConfigurationManager.hpp"
#include "qzble/platform/network/InterfaceAddresses.hpp"
#include "qzble/platform/network/LocalNetworkServices.hpp"
#include "qzble/support/DecimalText.hpp"

namespace qzble {

namespace {

using LogSink = IosApNetworkUtility::LogSink;

// Pause between polls of the SSID or the Wi-Fi address.
constexpr std::uint64_t kPollNanoseconds = 500'000'000;
// Least gap between progress lines while the polled value stays the same.
constexpr std::uint64_t kProgressLineNanoseconds = 2'000'000'000;
// Delay after which the authorization request counts as granted if nothing else has ended it.
constexpr std::chrono::seconds kPermissionFallback{3};
// Values for the browser and the published service whose outcomes end the authorization request.
constexpr const char* kBrowsedServiceType = "_duzavu-dududiz._tcp";
constexpr const char* kPublishedDomain = "local.";
constexpr const char* kPublishedType = "_duzavu-dududiz._tcp.";
constexpr const char* kPublishedName = "QZBLEKitLocalNetwork";
constexpr int kPublishedPort = 1100;

/// Builds and hands over a line only when there is a sink; a throwing sink is the host's fault
/// and must not end the join.
template <class Build>
void emit(const LogSink& log, Build&& build) {
    // build runs only when a sink exists, so a line that needs a lookup costs nothing without one.
    // Anything thrown while building or logging is swallowed.
    if (!log) return;
    try {
        log(build());
    } catch (...) {
    }
}

// The six ASCII whitespace characters; every other byte, non-ASCII spaces included, counts as
// text.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isBlankText(std::string_view text) {
    for (char c : text) {
        if (!isBlank(c)) return false;
    }
    return true;
}

std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? text.size() : dot;
        if (end > start) result.push_back(text.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return result;
}

/// A decimal number from 0 to 255, with an optional "+" and a "-" only before zero.
std::optional<std::uint32_t> octet(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The check runs after each digit, so a long run of digits is rejected before the value
        // can overflow. Leading zeros pass: "010" reads as 10.
        if (value > 255) return std::nullopt;
    }
    // Only zero may carry a minus sign: "-0" passes and "-5" does not.
    if (negative && value != 0) return std::nullopt;
    return value;
}

std::string orDash(const std::optional<std::string>& value) {
    return value ? *value : "-";
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

std::uint64_t deadlineAfter(double seconds) {
    const std::uint64_t now = async::uptimeNanoseconds();
    const std::uint64_t span = async::nanosecondsFromSeconds(seconds);
    // Saturates instead of wrapping, so a huge timeout gives a deadline that is never reached
    // rather than one already passed.
    return span > UINT64_MAX - now ? UINT64_MAX : now + span;
}

/// Throttles a wait's progress lines: at once when the observed value changes, otherwise at
/// most every 2 s.
template <class Value>
class ProgressLines {
  public:
    // The first call always logs. With a poll every 0.5 s and an unchanged value, a line comes
    // about every fourth poll; a changed value logs at once and restarts the 2 s span.
    bool shouldLog(const Value& current) {
        const std::uint64_t now = async::uptimeNanoseconds();
        if (lastLine_ && current == lastValue_ && now - *lastLine_ < kProgressLineNanoseconds) return false;
        lastLine_ = now;
        lastValue_ = current;
        return true;
    }

  private:
    std::optional<std::uint64_t> lastLine_;
    Value lastValue_{};
};

void requireHotspot(const IosApNetworkPlatform& platform) {
    // Both the hotspot and the interface list are needed before anything is applied.
    if (!platform.hotspot || !platform.interfaces) throw IosApNetworkUtilityError::unavailable();
}

void applyHotspotConfiguration(const IosApNetworkPlatform& platform, const std::string& ssid,
                               const std::string& password, bool joinOnce, const LogSink& log) {
    platform::HotspotConfiguration configuration;
    configuration.ssid = ssid;
    // An empty password leaves the passphrase unset, which the start line reports as
    // secured=false.
    if (!password.empty()) configuration.passphrase = password;
    configuration.isWEP = false;
    configuration.joinOnce = joinOnce;
    emit(log, [&] {
        return "NEHotspot apply begin ssid=" + ssid + " secured=" + boolText(!password.empty()) +
               " joinOnce=" + boolText(joinOnce);
    });

    async::Continuation<void> applied;
    // The callback resumes the continuation, and the wait below blocks until then and rethrows any
    // error it was handed.
    platform.hotspot->apply(configuration, [applied](std::exception_ptr error) {
        if (error) {
            applied.resumeThrowing(std::move(error));
        } else {
            applied.resume();
        }
    });
    try {
        applied.wait();
    } catch (const platform::PlatformError& error) {
        emit(log, [&] {
            return "NEHotspot apply error ssid=" + ssid + " domain=" + error.domain() +
                   " code=" + std::to_string(error.code()) + " message=" + error.localizedDescription();
        });
        if (error.domain() == platform::kHotspotConfigurationErrorDomain) {
            // Being already on the network counts as success, but no success line is written.
            if (error.code() == platform::kHotspotErrorAlreadyAssociated) {
                emit(log, [&] { return "NEHotspot already associated ssid=" + ssid; });
                return;
            }
            if (error.code() == platform::kHotspotErrorUserDenied) {
                throw IosApNetworkUtilityError::userDenied(error.localizedDescription());
            }
        }
        // Other hotspot codes, and errors from any other domain, become joinFailed with the
        // platform's message.
        throw IosApNetworkUtilityError::joinFailed(error.localizedDescription());
    } catch (const std::exception& error) {
        // A backend may pass on an error that is not the platform's own.
        emit(log, [&] {
            return "NEHotspot apply error ssid=" + ssid +
                   " domain=- code=0 message=" + std::string(error.what());
        });
        throw IosApNetworkUtilityError::joinFailed(error.what());
    }
    emit(log, [&] { return "NEHotspot apply success ssid=" + ssid; });
}

void waitForSSID(const IosApNetworkPlatform& platform, const std::string& ssid, double timeout,
                 const LogSink& log) {
    // Each fetch blocks until the hotspot answers, and polls repeat every 0.5 s until the SSID
    // equals ssid. Having no SSID never matches.
    const std::uint64_t deadline = deadlineAfter(timeout);
    ProgressLines<std::optional<std::string>> progress;
    emit(log, [&] {
        return "wait Wi-Fi SSID start ssid=" + ssid +
               " timeout=" + IosApNetworkUtility::secondsText(timeout) + "s";
    });
    while (async::uptimeNanoseconds() < deadline) {
        const auto current = IosApNetworkUtility::wifiSSID(platform);
        if (progress.shouldLog(current)) {
            emit(log, [&] { return "wait Wi-Fi SSID currentSSID=" + orDash(current) + " target=" + ssid; });
        }
        if (current == ssid) {
            emit(log, [&] { return "wait Wi-Fi SSID matched currentSSID=" + ssid; });
            return;
        }
        async::sleepForNanoseconds(kPollNanoseconds);
    }
    // This closing fetch also blocks on the hotspot, so it runs only when there is a sink to read
    // its result.
    if (log) {
        const auto current = IosApNetworkUtility::wifiSSID(platform);
        emit(log,
             [&] { return "wait Wi-Fi SSID timed out currentSSID=" + orDash(current) + " target=" + ssid; });
    }
    // ssidTimedOut is the one kind that join may ride out.
    throw IosApNetworkUtilityError::ssidTimedOut(ssid);
}

void waitForSubnet(const IosApNetworkPlatform& platform, const std::string& deviceIP, double timeout,
                   const LogSink& log) {
    const std::uint64_t deadline = deadlineAfter(timeout);
    ProgressLines<std::optional<std::string>> progress;
    emit(log, [&] {
        return "wait Wi-Fi subnet start deviceIP=" + deviceIP +
               " timeout=" + IosApNetworkUtility::secondsText(timeout) + "s";
    });
    while (async::uptimeNanoseconds() < deadline) {
        const auto current = IosApNetworkUtility::currentWiFiIPv4Address(platform);
        if (progress.shouldLog(current)) {
            emit(log,
                 [&] { return "wait Wi-Fi subnet currentWiFi=" + orDash(current) + " target=" + deviceIP; });
        }
        if (current && IosApNetworkUtility::isSameNetwork(*current, deviceIP)) {
            emit(log,
                 [&] { return "wait Wi-Fi subnet matched currentWiFi=" + *current + " target=" + deviceIP; });
            return;
        }
        async::sleepForNanoseconds(kPollNanoseconds);
    }
    emit(log, [&] {
        return "wait Wi-Fi subnet timed out currentWiFi=" +
               orDash(IosApNetworkUtility::currentWiFiIPv4Address(platform)) + " target=" + deviceIP;
    });
    throw IosApNetworkUtilityError::connectionTimedOut(deviceIP);
}

std::string waitForGateway(const IosApNetworkPlatform& platform, const std::string& fallback, double timeout,
                           const LogSink& log) {
    const std::uint64_t deadline = deadlineAfter(timeout);
    ProgressLines<std::optional<std::string>> progress;
    emit(log, [&] {
        return "wait Wi-Fi gateway start fallback=" + fallback +
               " timeout=" + IosApNetworkUtility::secondsText(timeout) + "s";
    });
    while (async::uptimeNanoseconds() < deadline) {
        const auto current = IosApNetworkUtility::currentWiFiIPv4Address(platform);
        if (progress.shouldLog(current)) {
            emit(log, [&] {
                return "wait Wi-Fi gateway currentWiFi=" + orDash(current) + " fallback=" + fallback;
            });
        }
        if (current) {
            if (IosApNetworkUtility::isSameNetwork(*current, fallback)) {
                emit(log, [&] {
                    return "wait Wi-Fi gateway matched fallback currentWiFi=" + *current +
                           " deviceIP=" + fallback;
                });
                return fallback;
            }
            if (auto gateway = IosApNetworkUtility::inferGatewayAddress(*current)) {
                emit(log, [&] {
                    return "wait Wi-Fi gateway inferred currentWiFi=" + *current + " deviceIP=" + *gateway +
                           " fallback=" + fallback;
                });
                return *gateway;
            }
        }
        async::sleepForNanoseconds(kPollNanoseconds);
    }
    emit(log, [&] {
        return "wait Wi-Fi gateway timed out currentWiFi=" +
               orDash(IosApNetworkUtility::currentWiFiIPv4Address(platform)) + " fallback=" + fallback;
    });
    throw IosApNetworkUtilityError::connectionTimedOut(fallback);
}

/// Ends one permission request exactly once, whichever sign comes first.
class LocalNetworkAuthorizationCompletion final : public platform::NetServiceDelegate {
  public:
    LocalNetworkAuthorizationCompletion(async::Continuation<void> continuation,
                                        std::shared_ptr<platform::LocalNetworkBrowser> browser,
                                        std::shared_ptr<platform::NetService> netService)
        : continuation_(std::move(continuation)),
          browser_(std::move(browser)),
          netService_(std::move(netService)) {}

    // The first call takes the continuation under the lock. Every later call finds it empty and
    // returns, so the wait is resumed once, and cancel and stop run once.
    void finish(std::exception_ptr error) {
        std::optional<async::Continuation<void>> continuation;
        std::shared_ptr<platform::LocalNetworkBrowser> browser;
        std::shared_ptr<platform::NetService> netService;
        {
            std::lock_guard lock(mutex_);
            continuation = std::exchange(continuation_, std::nullopt);
            if (!continuation) return;
            // Dropping them here also breaks the cycle through the browser's handlers.
            browser = std::exchange(browser_, nullptr);
            netService = std::exchange(netService_, nullptr);
        }
        // Cancel, stop and resume run after the lock is released, so platform code that re-enters
        // finish does not lock the mutex twice on one thread.
        browser->cancel();
        netService->stop();
        if (error) {
            continuation->resumeThrowing(std::move(error));
        } else {
            continuation->resume();
        }
    }

    void netServiceDidPublish() override { finish(nullptr); }

    // Formats the error map as ["key": value, ...], with keys in the map's sorted order, as the
    // text of localNetworkDenied.
    void netServiceDidNotPublish(const std::map<std::string, std::int64_t>& errorDictionary) override {
        std::string text = "[";
        bool first = true;
        for (const auto& [key, value] : errorDictionary) {
            if (!first) text += ", ";
            first = false;
            text += "\"" + key + "\": " + std::to_string(value);
        }
        text += "]";
        finish(std::make_exception_ptr(IosApNetworkUtilityError::localNetworkDenied(text)));
    }

  private:
    std::mutex mutex_;
    std::optional<async::Continuation<void>> continuation_;
    std::shared_ptr<platform::LocalNetworkBrowser> browser_;
    std::shared_ptr<platform::NetService> netService_;
};

std::string messageOf(IosApNetworkUtilityError::Kind kind) {
    using Kind = IosApNetworkUtilityError::Kind;
    // Each kind gives a prefix that the constructor joins to the payload. For example,
    // ssidTimedOut with "Lab" reads "timed out waiting for Wi-Fi SSID to become Lab".
    switch (kind) {
        case Kind::ssidTimedOut:
            return "timed out waiting for Wi-Fi SSID to become ";
        case Kind::userDenied:
            return "user denied joining Wi-Fi network: ";
        case Kind::joinFailed:
            return "failed to join Wi-Fi network: ";
        case Kind::localNetworkDenied:
            return "local network authorization failed: ";
        case Kind::connectionTimedOut:
            return "timed out waiting for Wi-Fi to join the device AP subnet of ";
        case Kind::invalidSSID:
            return "invalid Wi-Fi SSID";
        case Kind::invalidDeviceIP:
            return "invalid device IP";
        case Kind::unavailable:
            return "iOS AP network utility is unavailable on this platform";
    }
    // Reached only for a value outside the enumerators; the message is then the payload alone.
    return {};
}

}  // namespace

// Only the interface list is filled. With no hotspot, join throws unavailable and wifiSSID gives
// nothing, and with no local network or main queue, authorization requests throw unavailable too.
IosApNetworkPlatform IosApNetworkPlatform::system() {
    IosApNetworkPlatform platform;
    platform.interfaces = std::make_shared<platform::SystemInterfaceAddresses>();
    return platform;
}

IosApNetworkUtilityError::IosApNetworkUtilityError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), message_(messageOf(kind) + payload_) {}

// Fixed gives its device IP; both gateway kinds give their fallback, which join validates in the
// same way.
const std::string& IosApNetworkUtility::DeviceIPStrategy::address() const {
    return std::visit(
        [](const auto& strategy) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(strategy)>, Fixed>) {
                return strategy.deviceIP;
            } else {
                return strategy.fallbackDeviceIP;
            }
        },
        value);
}

std::string IosApNetworkUtility::DeviceIPStrategy::text() const {
    if (const auto* fixed = std::get_if<Fixed>(&value)) {
        return "fixed(deviceIP=" + fixed->deviceIP + ",waitForSubnet=" + boolText(fixed->waitForSubnet) + ")";
    }
    if (const auto* inferred = std::get_if<FixedOrInferredGateway>(&value)) {
        return "fixedOrInferredGateway(fallbackDeviceIP=" + inferred->fallbackDeviceIP + ")";
    }
    return "gateway(fallbackDeviceIP=" + std::get<Gateway>(value).fallbackDeviceIP + ")";
}

std::string IosApNetworkUtility::join(const IosApNetworkPlatform& platform, const std::string& ssid,
                                      const std::string& password, const DeviceIPStrategy& strategy,
                                      bool joinOnce, bool requestLocalNetworkAuthorization,
                                      double ssidTimeout, double connectionTimeout, const LogSink& log) {
    // Inputs are checked before the platform, so a blank SSID or a bad address throws its own
    // error even where the utility is unavailable. The address is checked for every strategy,
    // fallbacks included.
    if (isBlankText(ssid)) throw IosApNetworkUtilityError::invalidSSID();
    if (!parseIPv4Address(strategy.address())) throw IosApNetworkUtilityError::invalidDeviceIP();
    requireHotspot(platform);

    // The passphrase's length says something about it too: the line only tells whether there is one.
    emit(log, [&] {
        return "iOS AP join start ssid=" + ssid + " secured=" + boolText(!password.empty()) +
               " strategy=" + strategy.text() + " joinOnce=" + boolText(joinOnce) +
               " ssidTimeout=" + secondsText(ssidTimeout) + "s timeout=" + secondsText(connectionTimeout) +
               "s";
    });

    applyHotspotConfiguration(platform, ssid, password, joinOnce, log);

    // Null unless the strategy is Fixed. It decides both whether an SSID timeout may be ridden out
    // and how the address is found.
    const auto* fixed = std::get_if<DeviceIPStrategy::Fixed>(&strategy.value);
    try {
        waitForSSID(platform, ssid, ssidTimeout, log);
    } catch (const IosApNetworkUtilityError& error) {
        // Only an SSID timeout is tolerated, and only under a fixed strategy that will wait for
        // the subnet, because the subnet wait then stands in for the SSID check. Every other error
        // propagates unchanged.
        if (error.kind() != IosApNetworkUtilityError::Kind::ssidTimedOut || fixed == nullptr ||
            !fixed->waitForSubnet) {
            throw;
        }
        emit(log, [&] {
            return "wait Wi-Fi SSID unavailable; continue with Wi-Fi subnet validation strategy=" +
                   strategy.text() + " error=" + error.what();
        });
    }

    std::string deviceIP;
    if (fixed != nullptr) {
        if (fixed->waitForSubnet) waitForSubnet(platform, fixed->deviceIP, connectionTimeout, log);
        deviceIP = fixed->deviceIP;
    } else if (const auto* inferred =
                   std::get_if<DeviceIPStrategy::FixedOrInferredGateway>(&strategy.value)) {
        // May return an inferred .1 gateway instead of the fallback, as traced in waitForGateway.
        deviceIP = waitForGateway(platform, inferred->fallbackDeviceIP, connectionTimeout, log);
    } else {
        const auto& fallback = std::get<DeviceIPStrategy::Gateway>(strategy.value).fallbackDeviceIP;
        // Read once, with no wait. The first address that is up, not loopback, IPv4 and not
        // link-local gives its .1, whatever interface it is on; with none, the fallback is used.
        const auto gateway = inferGatewayFromActiveInterfaces(platform);
        emit(log,
             [&] { return "iOS AP gateway resolved gateway=" + orDash(gateway) + " fallback=" + fallback; });
        deviceIP = gateway.value_or(fallback);
    }

    // Runs after the address is settled. If it fails, it throws out of join even though the
    // network was already joined.
    if (requestLocalNetworkAuthorization)
        IosApNetworkUtility::requestLocalNetworkAuthorization(platform, log);

    emit(log, [&] {
        return "iOS AP join ready deviceIP=" + deviceIP +
               " currentWiFi=" + orDash(currentWiFiIPv4Address(platform));
    });
    return deviceIP;
}

std::string IosApNetworkUtility::join(const IosApNetworkPlatform& platform, const std::string& ssid,
                                      const std::string& password, const std::string& fallbackDeviceIP,
                                      bool requestLocalNetworkAuthorization, const LogSink& log) {
    // 15 s only shows in the start line: the gateway strategy waits for no address.
    return join(platform, ssid, password, DeviceIPStrategy::gateway(fallbackDeviceIP), false,
                requestLocalNetworkAuthorization, 8.0, 15.0, log);
}

std::string IosApNetworkUtility::joinTMX(const IosApNetworkPlatform& platform, const std::string& ssid,
                                         const std::string& password, const std::string& deviceIP,
                                         double ssidTimeout, double connectionTimeout, const LogSink& log) {
    // A fixed address with the subnet wait, a one-time join and the authorization request.
    return join(platform, ssid, password, DeviceIPStrategy::fixed(deviceIP, true), true, true, ssidTimeout,
                connectionTimeout, log);
}

void IosApNetworkUtility::removeHotspotConfiguration(const IosApNetworkPlatform& platform,
                                                     const std::string& ssid) {
    // A blank SSID or a missing hotspot makes this a silent no-op.
    if (isBlankText(ssid) || !platform.hotspot) return;
    platform.hotspot->removeConfiguration(ssid);
}

void IosApNetworkUtility::requestLocalNetworkAuthorization(const IosApNetworkPlatform& platform,
                                                           const LogSink& log) {
    if (!platform.localNetwork || !platform.mainQueue) throw IosApNetworkUtilityError::unavailable();

    // The completion gets a copy of this continuation, and its finish is what ends the wait at the
    // bottom of this function.
    async::Continuation<void> continuation;
    auto browser = platform.localNetwork->makeBrowser(kBrowsedServiceType);
    auto service = platform.localNetwork->makeNetService(kPublishedDomain, kPublishedType, kPublishedName,
                                                         kPublishedPort);
    // The handlers below hold the completion, and the completion holds the browser and service, so
    // all stay alive until finish drops them. The scheduled fallback keeps the completion alive
    // until it fires.
    auto completion = std::make_shared<LocalNetworkAuthorizationCompletion>(continuation, browser, service);

    browser->setStateHandler([completion, log](const platform::LocalNetworkBrowserState& state) {
        using Kind = platform::LocalNetworkBrowserState::Kind;
        // Ready counts as granted. Failed and waiting both count as denied, with the state's error
        // text. Setup and cancelled leave the request open.
        switch (state.kind) {
            case Kind::ready:
                emit(log, [] { return std::string("local network authorization ready"); });
                completion->finish(nullptr);
                break;
            case Kind::failed:
                emit(log, [&] { return "local network authorization failed " + state.errorDescription; });
                completion->finish(std::make_exception_ptr(
                    IosApNetworkUtilityError::localNetworkDenied(state.errorDescription)));
                break;
            case Kind::waiting:
                emit(log,
                     [&] { return "local network authorization waiting failed " + state.errorDescription; });
                completion->finish(std::make_exception_ptr(
                    IosApNetworkUtilityError::localNetworkDenied(state.errorDescription)));
                break;
            case Kind::setup:
            case Kind::cancelled:
                break;
        }
    });
    // Any change in browse results counts as granted.
    browser->setBrowseResultsChangedHandler([completion, log] {
        emit(log, [] { return std::string("local network authorization browse result"); });
        completion->finish(nullptr);
    });
    // Publishing counts as granted, and a failure to publish counts as denied, through the
    // completion's delegate methods.
    service->setDelegate(completion);

    emit(log, [] { return std::string("local network authorization request begin"); });
    // Handlers and the delegate are set before start and publish, so no early outcome is missed.
    browser->start(platform.mainQueue);
    service->publish();

    // The fallback always fires, even after an early outcome: its line is written either way. The
    // clock's wake-up only hands the work to a task, because the log sink is host code.
    const std::uint64_t fallbackAt =
        async::uptimeNanoseconds() +
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(kPermissionFallback).count());
    async::clock().schedule(fallbackAt, [completion, log] {
        async::Task<void>([completion, log] {
            emit(log, [] { return std::string("local network authorization fallback success after 3s"); });
            completion->finish(nullptr);
        });
    });

    // Blocks until the first outcome, which the fallback bounds to about 3 s. A denial is rethrown
    // here as localNetworkDenied.
    continuation.wait();
}

std::optional<std::uint32_t> IosApNetworkUtility::parseIPv4Address(std::string_view text) {
    const auto parts = pieces(text);
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (auto part : parts) {
        const auto number = octet(part);
        if (!number) return std::nullopt;
        value = (value << 8) | *number;
    }
    return value;
}

bool IosApNetworkUtility::isSameNetwork(std::string_view address, std::string_view other) {
    const auto a = parseIPv4Address(address);
    const auto b = parseIPv4Address(other);
    // A fixed /24 mask, so only the first three octets are compared; if either side does not
    // parse, the result is false.
    constexpr std::uint32_t kMask = 0xFFFFFF00;
    return a && b && (*a & kMask) == (*b & kMask);
}

std::optional<std::string> IosApNetworkUtility::inferGatewayAddress(std::string_view address) {
    // Link-local addresses are refused by their text prefix before any parsing.
    if (address.starts_with("169.254.")) return std::nullopt;
    const auto parts = pieces(address);
    if (parts.size() != 4) return std::nullopt;
    for (auto part : parts) {
        if (!octet(part)) return std::nullopt;
    }
    return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]) + ".1";
}

std::optional<std::string> IosApNetworkUtility::currentWiFiIPv4Address(const IosApNetworkPlatform& platform) {
    if (!platform.interfaces) return std::nullopt;
    for (const auto& entry : platform.interfaces->addresses()) {
        // The first IPv4 entry on the named Wi-Fi interface that has a numeric host wins; whether
        // the interface is up is not checked.
        if (entry.name == platform.wifiInterfaceName && entry.isIPv4 && entry.numericHost)
            return entry.numericHost;
    }
    return std::nullopt;
}

std::optional<std::string> IosApNetworkUtility::inferGatewayFromActiveInterfaces(
    const IosApNetworkPlatform& platform) {
    if (!platform.interfaces) return std::nullopt;
    for (const auto& entry : platform.interfaces->addresses()) {
        if (!entry.isUp || entry.isLoopback || !entry.isIPv4 || !entry.numericHost) continue;
        const std::string_view host = *entry.numericHost;
        if (host.starts_with("169.254.")) continue;
        const auto parts = pieces(host);
        // Unlike inferGatewayAddress, the pieces here are only counted, not checked as octets.
        if (parts.size() != 4) continue;
        return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]) + ".1";
    }
    return std::nullopt;
}

std::optional<std::string> IosApNetworkUtility::wifiSSID(const IosApNetworkPlatform& platform) {
    if (!platform.hotspot) return std::nullopt;
    // Blocks the caller until the hotspot's fetch callback delivers the SSID or nothing.
    async::Continuation<std::optional<std::string>> fetched;
    platform.hotspot->fetchCurrentSSID(
        [fetched](std::optional<std::string> ssid) { fetched.resume(std::move(ssid)); });
    return fetched.wait();
}

std::string IosApNetworkUtility::secondsText(double seconds) {
    return shortestDecimalText(seconds);
}

}  // namespace qzble
