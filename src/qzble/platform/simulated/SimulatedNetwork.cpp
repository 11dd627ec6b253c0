/*
 * Simulates the hotspot, interface-address and local-network services: every call is recorded
 * under a mutex and answered the way a script set beforehand says. Hotspot completions run on the
 * manager's own serial queue, so drain() can wait for them. Browsers deliver state and results on
 * the queue handed to start(), and each job checks for cancellation when it runs. Services call
 * their delegate directly on the calling thread. The local network holds weak references to the
 * newest browser and service, so the emit calls reach the latest one, and it counts starts,
 * cancels, publishes and stops in its record.
 */
#include "qzble/platform/simulated/SimulatedNetwork.hpp"

#include <utility>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/platform/bluetooth/PlatformError.hpp"

namespace qzble::platform {

// ---- hotspot --------------------------------------------------------------------------------

SimulatedHotspotManager::SimulatedHotspotManager()
    : delivery_(async::SerialQueue::make("qzble.sim.hotspot")) {}

SimulatedHotspotManager::~SimulatedHotspotManager() = default;

void SimulatedHotspotManager::apply(const HotspotConfiguration& configuration,
                                    std::function<void(std::exception_ptr)> completion) {
    // Stays null on the succeed path, so the completion receives nullptr to mean success.
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the outcome is checked, so parked and failing applies also show up in
        // appliedConfigurations().
        applied_.push_back(configuration);
        switch (outcome_) {
            case ApplyOutcome::never:
                // The completion is kept but not called here; returning early also skips the
                // queued delivery below.
                parked_.push_back(std::move(completion));
                return;
            case ApplyOutcome::fail:
                error = error_;
                break;
            case ApplyOutcome::succeed:
                // The current SSID changes only when joinsNetwork_ is set, so a success without
                // joining leaves fetchCurrentSSID() reporting the old value.
                if (joinsNetwork_) currentSSID_ = configuration.ssid;
                break;
        }
    }
    // The completion runs on delivery_ after the lock is released, never inline, so a completion
    // that calls back into the manager does not block on mutex_.
    delivery_->async([completion = std::move(completion), error] { completion(error); });
}

void SimulatedHotspotManager::removeConfiguration(const std::string& ssid) {
    std::lock_guard lock(mutex_);
    removed_.push_back(ssid);
}

void SimulatedHotspotManager::fetchCurrentSSID(std::function<void(std::optional<std::string>)> completion) {
    std::optional<std::string> ssid;
    {
        std::lock_guard lock(mutex_);
        // The SSID is copied under the lock, so a later setCurrentSSID() does not change what this
        // completion receives.
        ssid = currentSSID_;
    }
    delivery_->async([completion = std::move(completion), ssid = std::move(ssid)] { completion(ssid); });
}

void SimulatedHotspotManager::scriptApply(ApplyOutcome outcome, bool joinsNetwork) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    joinsNetwork_ = joinsNetwork;
}

void SimulatedHotspotManager::scriptApplyError(std::string domain, std::int64_t code,
                                               std::string description) {
    std::lock_guard lock(mutex_);
    // Forces the fail outcome, so the next apply uses this error whatever scriptApply() set
    // before.
    outcome_ = ApplyOutcome::fail;
    error_ = makePlatformError(std::move(domain), code, std::move(description));
}

void SimulatedHotspotManager::setCurrentSSID(std::optional<std::string> ssid) {
    std::lock_guard lock(mutex_);
    currentSSID_ = std::move(ssid);
}

std::vector<HotspotConfiguration> SimulatedHotspotManager::appliedConfigurations() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

std::vector<std::string> SimulatedHotspotManager::removedSSIDs() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

void SimulatedHotspotManager::drain() const {
    // delivery_ is serial, so this empty synchronous job returns only after every completion
    // queued before it has run.
    delivery_->sync([] {});
}

// ---- interface addresses --------------------------------------------------------------------

std::vector<InterfaceAddress> SimulatedInterfaceAddresses::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

void SimulatedInterfaceAddresses::setAddresses(std::vector<InterfaceAddress> addresses) {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(addresses);
}

void SimulatedInterfaceAddresses::setWiFiAddress(const std::string& interfaceName,
                                                 std::optional<std::string> address) {
    std::vector<InterfaceAddress> list;
    // With no address the list is empty, which clears every interface address.
    if (address) list.push_back({interfaceName, true, false, true, std::move(address)});
    setAddresses(std::move(list));
}

// ---- local network --------------------------------------------------------------------------

class SimulatedLocalNetwork::Browser final : public LocalNetworkBrowser,
                                             public std::enable_shared_from_this<Browser> {
  public:
    explicit Browser(std::weak_ptr<SimulatedLocalNetwork> owner) : owner_(std::move(owner)) {}

    void setStateHandler(std::function<void(const LocalNetworkBrowserState&)> handler) override {
        std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    void setBrowseResultsChangedHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        resultsHandler_ = std::move(handler);
    }

    void start(std::shared_ptr<async::SerialQueue> queue) override {
        auto owner = owner_.lock();
        BrowserScript script = BrowserScript::silent;
        std::string error;
        // When the owner is gone the script stays silent and nothing is delivered or counted.
        if (owner) {
            std::lock_guard lock(owner->mutex_);
            owner->record_.browsersStarted += 1;
            script = owner->browserScript_;
            error = owner->browserError_;
        }
        {
            std::lock_guard lock(mutex_);
            // Must be stored before the deliveries below, because post() drops any event while
            // queue_ is null.
            queue_ = std::move(queue);
        }
        switch (script) {
            case BrowserScript::silent:
                break;
            case BrowserScript::ready:
                deliverState(LocalNetworkBrowserState::ready());
                break;
            case BrowserScript::failed:
                deliverState(LocalNetworkBrowserState::failed(error));
                break;
            case BrowserScript::waiting:
                deliverState(LocalNetworkBrowserState::waiting(error));
                break;
            case BrowserScript::result:
                deliverResult();
                break;
        }
    }

    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            // Repeated cancels return here, so browsersCancelled counts each browser at most once.
            // Jobs already queued are not removed, but each one checks cancelled_ when it runs.
            if (cancelled_) return;
            cancelled_ = true;
        }
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            owner->record_.browsersCancelled += 1;
        }
    }

    void deliverState(const LocalNetworkBrowserState& state) {
        post([state](Browser& self) {
            // The handler is copied under the lock and called outside it, so it may call
            // setStateHandler() or cancel() without deadlocking.
            std::function<void(const LocalNetworkBrowserState&)> handler;
            {
                std::lock_guard lock(self.mutex_);
                if (self.cancelled_) return;
                handler = self.stateHandler_;
            }
            if (handler) handler(state);
        });
    }

    void deliverResult() {
        post([](Browser& self) {
            std::function<void()> handler;
            {
                std::lock_guard lock(self.mutex_);
                if (self.cancelled_) return;
                handler = self.resultsHandler_;
            }
            if (handler) handler();
        });
    }

  private:
    template <class Fn>
    void post(Fn fn) {
        std::shared_ptr<async::SerialQueue> queue;
        {
            std::lock_guard lock(mutex_);
            queue = queue_;
        }
        if (!queue) return;  // not started: a real browser reports nothing either
        // Capturing a strong self keeps the browser alive until the job runs, even if every other
        // owner has dropped it.
        queue->async([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
    }

    std::weak_ptr<SimulatedLocalNetwork> owner_;
    std::mutex mutex_;
    std::function<void(const LocalNetworkBrowserState&)> stateHandler_;
    std::function<void()> resultsHandler_;
    std::shared_ptr<async::SerialQueue> queue_;
    bool cancelled_ = false;
};

class SimulatedLocalNetwork::Service final : public NetService {
  public:
    explicit Service(std::weak_ptr<SimulatedLocalNetwork> owner) : owner_(std::move(owner)) {}

    void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }

    void publish() override {
        auto owner = owner_.lock();
        PublishScript script = PublishScript::silent;
        std::map<std::string, std::int64_t> error;
        if (owner) {
            std::lock_guard lock(owner->mutex_);
            owner->record_.servicesPublished += 1;
            script = owner->publishScript_;
            error = owner->publishError_;
        }
        // Unlike the browser, delivery happens synchronously, inside publish() on the caller's
        // thread.
        if (script == PublishScript::published) deliverPublished();
        if (script == PublishScript::notPublished) deliverNotPublished(error);
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            // Repeated stops return here, so servicesStopped counts each service at most once.
            if (stopped_) return;
            stopped_ = true;
        }
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            owner->record_.servicesStopped += 1;
        }
    }

    void deliverPublished() {
        if (auto delegate = liveDelegate()) delegate->netServiceDidPublish();
    }
    void deliverNotPublished(const std::map<std::string, std::int64_t>& error) {
        if (auto delegate = liveDelegate()) delegate->netServiceDidNotPublish(error);
    }

  private:
    std::shared_ptr<NetServiceDelegate> liveDelegate() {
        std::lock_guard lock(mutex_);
        // After stop(), deliveries are dropped; the result is also null once the delegate has
        // expired.
        if (stopped_) return nullptr;
        return delegate_.lock();
    }

    std::weak_ptr<SimulatedLocalNetwork> owner_;
    std::mutex mutex_;
    std::weak_ptr<NetServiceDelegate> delegate_;
    bool stopped_ = false;
};

std::shared_ptr<LocalNetworkBrowser> SimulatedLocalNetwork::makeBrowser(const std::string& type) {
    // The browser holds only a weak reference to this network, so keeping it in newestBrowser_
    // creates no cycle.
    auto browser = std::make_shared<Browser>(weak_from_this());
    std::lock_guard lock(mutex_);
    record_.browsedTypes.push_back(type);
    // This replaces the previous newest browser, so later emit calls no longer reach the earlier
    // ones.
    newestBrowser_ = browser;
    return browser;
}

std::shared_ptr<NetService> SimulatedLocalNetwork::makeNetService(const std::string& domain,
                                                                  const std::string& type,
                                                                  const std::string& name, int port) {
    auto service = std::make_shared<Service>(weak_from_this());
    std::lock_guard lock(mutex_);
    // Fields are joined with '|', e.g. "local.", "_x._tcp.", "n", 80 gives "local.|_x._tcp.|n|80".
    record_.publishedServices.push_back(domain + "|" + type + "|" + name + "|" + std::to_string(port));
    newestService_ = service;
    return service;
}

void SimulatedLocalNetwork::scriptBrowser(BrowserScript script, std::string errorDescription) {
    std::lock_guard lock(mutex_);
    browserScript_ = script;
    browserError_ = std::move(errorDescription);
}

void SimulatedLocalNetwork::scriptPublish(PublishScript script,
                                          std::map<std::string, std::int64_t> errorDictionary) {
    std::lock_guard lock(mutex_);
    publishScript_ = script;
    publishError_ = std::move(errorDictionary);
}

void SimulatedLocalNetwork::emitBrowserState(const LocalNetworkBrowserState& state) {
    std::shared_ptr<Browser> browser;
    {
        std::lock_guard lock(mutex_);
        // Only locked long enough to take a strong reference; delivery happens after the lock is
        // released, since deliverState takes the browser's own mutex.
        browser = newestBrowser_.lock();
    }
    if (browser) browser->deliverState(state);
}

void SimulatedLocalNetwork::emitBrowseResult() {
    std::shared_ptr<Browser> browser;
    {
        std::lock_guard lock(mutex_);
        browser = newestBrowser_.lock();
    }
    // Does nothing when no browser was made or the newest one has been released.
    if (browser) browser->deliverResult();
}

void SimulatedLocalNetwork::emitPublished() {
    std::shared_ptr<Service> service;
    {
        std::lock_guard lock(mutex_);
        service = newestService_.lock();
    }
    // The delegate is called synchronously on the caller's thread, without this network's lock
    // held.
    if (service) service->deliverPublished();
}

void SimulatedLocalNetwork::emitNotPublished(const std::map<std::string, std::int64_t>& errorDictionary) {
    std::shared_ptr<Service> service;
    {
        std::lock_guard lock(mutex_);
        service = newestService_.lock();
    }
    if (service) service->deliverNotPublished(errorDictionary);
}

SimulatedLocalNetwork::Record SimulatedLocalNetwork::record() const {
    std::lock_guard lock(mutex_);
    // A copy is returned, so the caller can read the counters while the simulation keeps changing
    // them.
    return record_;
}

}  // namespace qzble::platform
