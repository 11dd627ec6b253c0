/*
 * Gives every delegate callback an empty body, so a delegate overrides only the events it needs.
 * Also provides a central manager for platforms without Bluetooth LE. That manager reports
 * unsupported, scans nothing, retrieves no peripherals and ignores connect and cancel requests, so
 * it never calls its delegate. Its only state is the weakly held delegate, guarded by a mutex so
 * that setDelegate and delegate may run on different threads.
 */
#include "qzble/platform/bluetooth/CentralManager.hpp"

#include <mutex>
#include <utility>

namespace qzble::platform {

void CentralManagerDelegate::centralManagerDidUpdateState(CentralManager&) {}
void CentralManagerDelegate::centralManagerDidDiscover(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                       const AdvertisementData&, std::int64_t) {}
void CentralManagerDelegate::centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>&) {}
void CentralManagerDelegate::centralManagerDidFailToConnect(CentralManager&,
                                                            const std::shared_ptr<Peripheral>&,
                                                            std::exception_ptr) {}
void CentralManagerDelegate::centralManagerDidDisconnectPeripheral(CentralManager&,
                                                                   const std::shared_ptr<Peripheral>&,
                                                                   std::exception_ptr) {}

namespace {

class UnsupportedCentralManager final : public CentralManager {
  public:
    ManagerState state() const override { return ManagerState::unsupported; }
    std::shared_ptr<CentralManagerDelegate> delegate() const override {
        std::lock_guard lock(mutex_);
        // lock() gives null once the delegate has been destroyed, and the returned pointer keeps
        // the delegate alive only as long as the caller holds it.
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override {
        std::weak_ptr<CentralManagerDelegate> previous;  // released outside the lock
        std::lock_guard lock(mutex_);
        previous = std::exchange(delegate_, std::move(delegate));
    }
    bool isScanning() const override { return false; }
    void scanForPeripherals(bool) override {}
    void stopScan() override {}
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const std::vector<UUID>&) override {
        return {};
    }
    void connect(const std::shared_ptr<Peripheral>&,
                 const std::optional<ConnectPeripheralOptions>&) override {}
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>&) override {}

  private:
    // Mutable so that the const delegate() can lock it.
    mutable std::mutex mutex_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
};

}  // namespace

std::shared_ptr<CentralManager> makeUnsupportedCentralManager() {
    return std::make_shared<UnsupportedCentralManager>();
}

}  // namespace qzble::platform
