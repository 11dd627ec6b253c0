#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qzble/platform/network/HotspotConfigurationManager.hpp"
#include "qzble/platform/network/InterfaceAddresses.hpp"
#include "qzble/platform/network/LocalNetworkServices.hpp"

namespace qzble::async {
class SerialQueue;
}

namespace qzble::platform {

/// A scripted hotspot service for tests and demos. Completions arrive on a queue of its own, as
/// the platform delivers them off the caller's thread. Nothing reaches a real network.
///
/// Lock rule: the state below is read and changed under `mutex_`; completions are collected under
/// it and called after it is released.
class SimulatedHotspotManager final : public HotspotConfigurationManager {
  public:
    enum class ApplyOutcome : std::uint8_t { succeed, fail, never };

    SimulatedHotspotManager();
    ~SimulatedHotspotManager() override;

    void apply(const HotspotConfiguration& configuration,
               std::function<void(std::exception_ptr)> completion) override;
    void removeConfiguration(const std::string& ssid) override;
    void fetchCurrentSSID(std::function<void(std::optional<std::string>)> completion) override;

    /// The next applies succeed (and, with `joinsNetwork`, put the phone on the SSID at once),
    /// fail with the given platform error, or never complete.
    void scriptApply(ApplyOutcome outcome, bool joinsNetwork = true);
    void scriptApplyError(std::string domain, std::int64_t code, std::string description);
    void setCurrentSSID(std::optional<std::string> ssid);

    std::vector<HotspotConfiguration> appliedConfigurations() const;
    std::vector<std::string> removedSSIDs() const;
    /// Waits (real time, bounded) until every completion handed to the delivery queue has run.
    void drain() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<async::SerialQueue> delivery_;
    ApplyOutcome outcome_ = ApplyOutcome::succeed;
    bool joinsNetwork_ = true;
    std::exception_ptr error_;
    std::optional<std::string> currentSSID_;
    std::vector<HotspotConfiguration> applied_;
    std::vector<std::string> removed_;
    std::vector<std::function<void(std::exception_ptr)>> parked_;
};

/// A fixed, settable interface address list.
class SimulatedInterfaceAddresses final : public InterfaceAddressSource {
  public:
    std::vector<InterfaceAddress> addresses() const override;
    void setAddresses(std::vector<InterfaceAddress> addresses);
    /// Replaces the list with one up, non-loopback IPv4 entry (or none for nothing).
    void setWiFiAddress(const std::string& interfaceName, std::optional<std::string> address);

  private:
    mutable std::mutex mutex_;
    std::vector<InterfaceAddress> addresses_;
};

/// Simulated local-network browsing and publishing: scripted answers, manual triggers for races,
/// and a record of what was started and stopped. Publishes nothing on a real network.
///
/// Lock rule: as above; handlers and delegates are called after the lock is released.
class SimulatedLocalNetwork final : public LocalNetworkServices,
                                    public std::enable_shared_from_this<SimulatedLocalNetwork> {
  public:
    enum class BrowserScript : std::uint8_t { silent, ready, failed, waiting, result };
    enum class PublishScript : std::uint8_t { silent, published, notPublished };

    std::shared_ptr<LocalNetworkBrowser> makeBrowser(const std::string& type) override;
    std::shared_ptr<NetService> makeNetService(const std::string& domain, const std::string& type,
                                               const std::string& name, int port) override;

    /// What a browser reports right after `start` (on its queue).
    void scriptBrowser(BrowserScript script, std::string errorDescription = {});
    /// What a service reports right after `publish`.
    void scriptPublish(PublishScript script, std::map<std::string, std::int64_t> errorDictionary = {});

    /// Triggers on the newest browser or service, delivered at once on the calling thread.
    void emitBrowserState(const LocalNetworkBrowserState& state);
    void emitBrowseResult();
    void emitPublished();
    void emitNotPublished(const std::map<std::string, std::int64_t>& errorDictionary);

    struct Record {
        std::vector<std::string> browsedTypes;
        int browsersStarted = 0;
        int browsersCancelled = 0;
        std::vector<std::string> publishedServices;  ///< "domain|type|name|port"
        int servicesPublished = 0;
        int servicesStopped = 0;
    };
    Record record() const;

  private:
    class Browser;
    class Service;
    friend class Browser;
    friend class Service;

    mutable std::mutex mutex_;
    BrowserScript browserScript_ = BrowserScript::silent;
    std::string browserError_;
    PublishScript publishScript_ = PublishScript::silent;
    std::map<std::string, std::int64_t> publishError_;
    std::weak_ptr<Browser> newestBrowser_;
    std::weak_ptr<Service> newestService_;
    Record record_;
};

}  // namespace qzble::platform
