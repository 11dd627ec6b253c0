/*
 * Carries firmware-update bytes over one peripheral session. `enableNotify` discovers the extra
 * service and caches its characteristic set, which `writeData` and `disableNotify` later read.
 * `writeStart` looks up its characteristic on each call instead. The mutex guards only the cached
 * set, and every session call is made outside it.
 */
#include "qzble/link/CoreBluetoothZhongkeFotaChannel.hpp"

#include <utility>

#include "qzble/link/CoreBluetoothPeripheralSession.hpp"
#include "qzble/model/QZBLEError.hpp"

namespace qzble {

CoreBluetoothZhongkeFotaChannel::CoreBluetoothZhongkeFotaChannel(
    std::shared_ptr<CoreBluetoothPeripheralSession> session)
    : session_(std::move(session)) {}

void CoreBluetoothZhongkeFotaChannel::enableNotify(std::function<void(const Bytes&)> handler) {
    // Discovery runs before the lock is taken. The set is stored only if it returns, so a throw
    // leaves the cache unchanged.
    auto found = session_->discoverAdditionalService(kServiceUUID, kDataCharacteristicUUID,
                                                     kNotifyCharacteristicUUID, kSetupTimeout);
    {
        std::lock_guard guard(lock_);
        characteristics_.emplace(found);
    }
    session_->setSecondaryNotifyHandler(std::move(handler));
}

void CoreBluetoothZhongkeFotaChannel::disableNotify() {
    session_->setSecondaryNotifyHandler(nullptr);
    std::shared_ptr<platform::Characteristic> notify;
    {
        std::lock_guard guard(lock_);
        if (characteristics_) notify = characteristics_->notify;
    }
    // Without a cached set there is nothing to switch off; only the handler is removed.
    if (notify) session_->setNotifyValue(false, notify);
}

void CoreBluetoothZhongkeFotaChannel::writeStart(const Bytes& data) {
    auto start = session_->characteristic(kServiceUUID, kStartCharacteristicUUID);
    session_->write(data, start, platform::WriteType::withResponse, kStartWriteTimeout);
}

void CoreBluetoothZhongkeFotaChannel::writeData(const Bytes& data) {
    std::shared_ptr<platform::Characteristic> target;
    {
        std::lock_guard guard(lock_);
        if (characteristics_) target = characteristics_->write;
    }
    // Data writes fail until `enableNotify` has cached the characteristics.
    if (!target) throw QZBLEError::characteristicDiscoveryFailed();
    session_->write(data, target, platform::WriteType::withoutResponse);
}

void CoreBluetoothZhongkeFotaChannel::setWriteReadyHandler(std::function<void()> handler) {
    session_->setWriteWithoutResponseReadyHandler(std::move(handler));
}

}  // namespace qzble
