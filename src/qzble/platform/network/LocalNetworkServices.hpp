#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qzble::async {
class SerialQueue;
}

namespace qzble::platform {

/// States a local-network service browser reports. `failed` and `waiting` carry the error's
/// readable description.
struct LocalNetworkBrowserState {
    enum class Kind : std::uint8_t { setup, ready, failed, waiting, cancelled };
    Kind kind = Kind::setup;
    std::string errorDescription;

    static LocalNetworkBrowserState ready() { return {Kind::ready, {}}; }
    static LocalNetworkBrowserState failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static LocalNetworkBrowserState waiting(std::string text) { return {Kind::waiting, std::move(text)}; }
    static LocalNetworkBrowserState cancelled() { return {Kind::cancelled, {}}; }
};

/// Browses for services of one type on the local network. Handlers are set before `start` and
/// run on the queue given to `start`; after `cancel` no handler runs any more.
class LocalNetworkBrowser {
  public:
    virtual ~LocalNetworkBrowser() = default;
    virtual void setStateHandler(std::function<void(const LocalNetworkBrowserState&)> handler) = 0;
    /// Called whenever the set of found services changes.
    virtual void setBrowseResultsChangedHandler(std::function<void()> handler) = 0;
    virtual void start(std::shared_ptr<async::SerialQueue> queue) = 0;
    virtual void cancel() = 0;
};

/// Receives the outcome of publishing a service. Calls come wherever the backend delivers them.
class NetServiceDelegate {
  public:
    virtual ~NetServiceDelegate() = default;
    virtual void netServiceDidPublish() {}
    /// `errorDictionary`: the platform's error keys and their numbers.
    virtual void netServiceDidNotPublish(const std::map<std::string, std::int64_t>& errorDictionary) {
        (void)errorDictionary;
    }
};

/// One service published on the local network. The delegate is held weakly.
class NetService {
  public:
    virtual ~NetService() = default;
    virtual void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) = 0;
    virtual void publish() = 0;
    virtual void stop() = 0;
};

/// Makes browsers and services.
class LocalNetworkServices {
  public:
    virtual ~LocalNetworkServices() = default;
    /// A browser of the service type `type` (no domain) over TCP, peer-to-peer links included.
    virtual std::shared_ptr<LocalNetworkBrowser> makeBrowser(const std::string& type) = 0;
    virtual std::shared_ptr<NetService> makeNetService(const std::string& domain, const std::string& type,
                                                       const std::string& name, int port) = 0;
};

}  // namespace qzble::platform
