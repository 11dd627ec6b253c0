#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "qzble/link/BLECharacteristicSet.hpp"
#include "qzble/link/QZZhongkeFotaChannel.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

class CoreBluetoothPeripheralSession;

/// The Zhongke firmware-update channel of one connection: the secondary GATT service "FF12" with
/// its start ("FF13", written with response), notify ("FF14") and data ("FF15", written without
/// response) characteristics. It only moves bytes; their meaning is the firmware provider's.
/// Safe to use from any task; every platform action runs on the peripheral session's queue. Every
/// blocking operation ends with the calling task's cancellation; the handlers run on that queue,
/// where a blocking operation fails at once (see `QZZhongkeFotaChannel`).
class CoreBluetoothZhongkeFotaChannel final : public QZZhongkeFotaChannel {
  public:
    static constexpr const char* kServiceUUID = "FF12";
    static constexpr const char* kStartCharacteristicUUID = "FF13";
    static constexpr const char* kNotifyCharacteristicUUID = "FF14";
    static constexpr const char* kDataCharacteristicUUID = "FF15";
    /// How long the discovery and notification switch of `enableNotify` may take.
    static constexpr std::chrono::seconds kSetupTimeout{10};
    /// How long the device may take to confirm a start write.
    static constexpr std::chrono::seconds kStartWriteTimeout{10};

    explicit CoreBluetoothZhongkeFotaChannel(std::shared_ptr<CoreBluetoothPeripheralSession> session);

    /// Discovers "FF12" with all its characteristics and enables "FF14" notifications; from then on
    /// `handler` receives every "FF14" value. A failed discovery changes nothing; one that has not
    /// completed within `kSetupTimeout` fails with `notifyFailed`.
    void enableNotify(std::function<void(const Bytes&)> handler) override;
    /// Removes the handler and switches "FF14" notifications off; the characteristics stay known.
    void disableNotify() override;
    /// One write with response to "FF13"; unconfirmed after `kStartWriteTimeout` it fails with
    /// `writeFailed`.
    void writeStart(const Bytes& data) override;
    /// One write without response of the whole data to "FF15"; needs a prior `enableNotify`.
    void writeData(const Bytes& data) override;
    void setWriteReadyHandler(std::function<void()> handler) override;

  private:
    const std::shared_ptr<CoreBluetoothPeripheralSession> session_;
    std::mutex lock_;
    std::optional<BLECharacteristicSet> characteristics_;
};

}  // namespace qzble
