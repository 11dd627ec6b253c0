#pragma once

// A CoreBluetoothTransport on a simulated radio with a manual clock, and helpers to put watches on
// the air, run connects on tasks and replay platform reports as the transport's central makes them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/RecordingLogger.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/SerialQueue.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/link/BLEAdvertisementParser.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/CoreBluetoothTransport.hpp"
#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/model/QZBLEEventStream.hpp"
#include "qzble/model/QZConnectOptions.hpp"
#include "qzble/model/QZExternalPeripheral.hpp"
#include "qzble/model/QZScanOptions.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"

namespace qzble {

namespace test {

inline const platform::BluetoothUUID kUartService{"6e400001-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kUartWrite{"6e400002-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kUartNotify{"6e400003-b5a3-f393-e0a9-e50e24dcca9e"};
inline const platform::BluetoothUUID kFotaService{"FF12"};
inline const platform::BluetoothUUID kFotaStart{"FF13"};
inline const platform::BluetoothUUID kFotaNotify{"FF14"};
inline const platform::BluetoothUUID kFotaData{"FF15"};

/// Hands out the radio's centrals and remembers the newest, so that a test can replay a report as
/// the transport's current central would make it. Holds it weakly: only the transport decides how
/// long a central lives.
class CentralRecorder final : public platform::CentralManagerFactory {
  public:
    explicit CentralRecorder(std::shared_ptr<platform::SimulatedRadio> radio) : radio_(std::move(radio)) {}

    std::shared_ptr<platform::CentralManager> makeCentralManager(
        std::weak_ptr<platform::CentralManagerDelegate> delegate,
        std::shared_ptr<async::SerialQueue> queue) override {
        auto central = radio_->makeCentralManager(std::move(delegate), std::move(queue));
        std::lock_guard lock(mutex_);
        latest_ = central;
        return central;
    }
    /// The newest central, or null once it is gone.
    std::shared_ptr<platform::CentralManager> latest() const {
        std::lock_guard lock(mutex_);
        return latest_.lock();
    }

  private:
    const std::shared_ptr<platform::SimulatedRadio> radio_;
    mutable std::mutex mutex_;
    std::weak_ptr<platform::CentralManager> latest_;
};

/// Waits (in real time, bounded) until `condition` holds; the condition is re-checked after each
/// turn of `queue`, so it sees everything the queue did so far. Not a time-out under test.
inline bool eventually(async::SerialQueue& queue, const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        queue.sync([] {});
        if (condition()) return true;
        std::this_thread::yield();
    }
    return false;
}

/// Collects the state events of a stream on a task until it ends.
class StateRecorder {
  public:
    explicit StateRecorder(async::AsyncStream<QZBLEEvent> stream)
        : task_([stream = std::make_shared<async::AsyncStream<QZBLEEvent>>(std::move(stream))] {
              std::vector<QZConnectionState> states;
              for (auto& event : *stream)
                  if (auto* changed = event.get_if<QZBLEEvent::ConnectionStateChanged>())
                      states.push_back(changed->state);
              return states;
          }) {}
    /// Waits for the stream's end.
    std::vector<QZConnectionState> states() const { return task_.value(); }

  private:
    async::Task<std::vector<QZConnectionState>> task_;
};

/// The error a call threw, or nothing.
template <class F>
std::optional<QZBLEError> errorOf(F&& call) {
    try {
        call();
    } catch (const QZBLEError& error) {
        return error;
    }
    return std::nullopt;
}

inline QZBLEError connectionCancelled() {
    return QZBLEError::cancelledMessage("connection cancelled");
}

/// A session connect running on a task.
class ConnectCall {
  public:
    explicit ConnectCall(async::Task<std::shared_ptr<QZBLETransportSession>> task) : task_(std::move(task)) {}
    /// Waits for the connect; hands the session over (once) or rethrows the connect's error.
    QZBLETransportSession value() const { return std::move(*task_.value()); }
    void wait() const { task_.wait(); }
    bool isFinished() const { return task_.isFinished(); }
    void cancel() const { task_.cancel(); }

  private:
    async::Task<std::shared_ptr<QZBLETransportSession>> task_;
};

/// A powered-on radio with a manual clock and a transport over the Nordic UART profile.
class TransportTest : public ::testing::Test {
  protected:
    explicit TransportTest(platform::ManagerState power = platform::ManagerState::poweredOn)
        : simulatedRadio(platform::SimulatedRadio::make(power)) {}

    void TearDown() override {
        // Every connect started by the test must have returned; disconnect what is still live so
        // that no time-out or link outlives the test.
        for (auto& task : connects) task.wait();
        if (transport) {
            for (const auto& watch : watches) transport->disconnect(deviceFor(watch));
        }
    }

    platform::SimulatedRadio& radio() { return *simulatedRadio; }

    static platform::SimulatedPeripheralConfig watchConfig(const std::string& name, std::uint8_t macTail) {
        platform::SimulatedPeripheralConfig config;
        config.name = name;
        config.advertisement.localName = name;
        config.advertisement.manufacturerData = Bytes{0xFF, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, macTail};
        config.advertisement.rssi = -50;
        config.services = {
            {kUartService,
             {{kUartWrite, platform::CharacteristicProperties::write |
                               platform::CharacteristicProperties::writeWithoutResponse},
              {kUartNotify, platform::CharacteristicProperties::notify}}},
            {kFotaService,
             {{kFotaStart, platform::CharacteristicProperties::write},
              {kFotaNotify, platform::CharacteristicProperties::notify},
              {kFotaData, platform::CharacteristicProperties::writeWithoutResponse}}},
        };
        return config;
    }

    std::shared_ptr<platform::SimulatedPeripheral> addWatch(const std::string& name = "Watch",
                                                            std::uint8_t macTail = 0x66) {
        auto watch = radio().addPeripheral(watchConfig(name, macTail));
        watches.push_back(watch);
        return watch;
    }

    /// The device a scan would report for `watch` (connects need only its identifier and MAC).
    static QZBLEDevice deviceFor(const std::shared_ptr<platform::SimulatedPeripheral>& watch,
                                 std::optional<std::string> mac = std::nullopt) {
        QZBLEDevice device;
        device.id = watch->identifier();
        device.name = "Watch";
        device.mac = std::move(mac);
        return device;
    }

    /// Lets the transport learn `watch` through a short scan.
    void discover(const std::shared_ptr<platform::SimulatedPeripheral>& watch) {
        auto options = QZScanOptions{};
        options.timeout = std::nullopt;
        auto stream = transport->scan(options);
        auto found = stream.next();
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->id, watch->identifier());
        transport->stopScan();
        while (stream.next()) {
        }
    }

    static QZConnectOptions connectOptions(double timeout = 15.0) {
        QZConnectOptions options;
        options.timeout = timeout;
        return options;
    }

    /// Starts a session connect on a task; TearDown waits for it.
    ConnectCall connectAsync(
        const QZBLEDevice& device, QZConnectOptions options = connectOptions(),
        std::shared_ptr<TransportConnectionOperation> operation = TransportConnectionOperation::make()) {
        auto t = transport;
        ConnectCall call(async::Task<std::shared_ptr<QZBLETransportSession>>([t, device, options, operation] {
            return std::make_shared<QZBLETransportSession>(t->connectSession(device, options, operation));
        }));
        connects.push_back(call);
        return call;
    }

    /// Waits (bounded, in real time) until `count` lines contain `text`.
    bool waitForLog(const std::string& text, std::size_t count = 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (logger->linesContaining(text).size() < count) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    /// Waits until exactly `sleepers` wake-ups are parked on the manual clock (cancelled ones
    /// leave it asynchronously), then advances it.
    bool advance(std::size_t sleepers, std::chrono::nanoseconds by) {
        flush();
        if (!eventually(*queue, [&] { return clock->pendingCount() == sleepers; })) return false;
        clock->advance(by);
        return true;
    }

    /// Moves the manual clock on in small steps (a handshake's drain, the block protocol's
    /// pacing) until `task` has ended, and hands over its value.
    template <class T>
    T runOnTheClock(const async::Task<T>& task) {
        for (int i = 0; i < 20000 && !task.isFinished(); ++i) {
            clock->advance(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return task.value();
    }

    std::size_t calls(platform::RadioCall::Kind kind) { return radio().calls(kind).size(); }

    /// Runs `report` on the transport's queue with the transport's current central, as the
    /// platform delivers its reports.
    void asCurrentCentral(const std::function<void(platform::CentralManager&)>& report) {
        queue->sync([&] {
            auto central = centrals->latest();
            ASSERT_TRUE(central);
            report(*central);
        });
    }

    void flush() {
        for (int i = 0; i < 4; ++i) queue->sync([] {});
    }

    async::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedRadio> simulatedRadio;
    std::shared_ptr<CentralRecorder> centrals = std::make_shared<CentralRecorder>(simulatedRadio);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<QZBLEEventStream> sharedEvents = std::make_shared<QZBLEEventStream>();
    std::shared_ptr<async::SerialQueue> queue = async::SerialQueue::make("transport");
    std::shared_ptr<CoreBluetoothTransport> transport = std::make_shared<CoreBluetoothTransport>(
        BLEServiceConfiguration::nordicUART(), BLEAdvertisementParser{}, BLEPacketizer(20, 19), logger,
        sharedEvents, queue, 0.3, centrals);
    std::vector<std::shared_ptr<platform::SimulatedPeripheral>> watches;
    std::vector<ConnectCall> connects;
};

}  // namespace test
}  // namespace qzble
