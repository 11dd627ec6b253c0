#include "qzble/platform/bluetooth/CentralManager.hpp"

#include <mutex>

#include "qzble/platform/bluetooth/SimulatedRadio.hpp"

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

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<CentralManagerFactory>& installedFactory() {
    static std::shared_ptr<CentralManagerFactory> installed;
    return installed;
}

}  // namespace

std::shared_ptr<CentralManagerFactory> currentCentralManagerFactory() {
    {
        std::lock_guard lock(factoryMutex());
        if (installedFactory()) return installedFactory();
    }
    return SimulatedRadio::shared();
}

void setCentralManagerFactory(std::shared_ptr<CentralManagerFactory> factory) {
    std::shared_ptr<CentralManagerFactory> previous;  // released outside the lock
    std::lock_guard lock(factoryMutex());
    previous = std::move(installedFactory());
    installedFactory() = std::move(factory);
}

std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                   std::shared_ptr<async::SerialQueue> queue) {
    return currentCentralManagerFactory()->makeCentralManager(std::move(delegate), std::move(queue));
}

}  // namespace qzble::platform
