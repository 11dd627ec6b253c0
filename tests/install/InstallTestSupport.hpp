/*
 * Shared fixtures for the install tests: a temporary directory that removes itself, a patterned
 * byte generator, helpers that drain a throwing stream into its values and its ending, extractors
 * for the states and byte counts of progress lists, and a request builder with fixed task and
 * session identifiers. InstallEndToEnd connects the transport to a simulated wearable and wraps
 * the session in a command executor. A background task reassembles the inbound notifications into
 * frames and offers every whole frame to both acknowledgement buses. Its engine holds a raw-dial
 * adapter and a normal-image adapter over that shared executor. TearDown disconnects before it
 * waits for that task.
 */
#pragma once

// Shared helpers of the install tests: temporary files, draining progress streams, and a session
// executor over the transport's connection to the virtual wearable with both acknowledgement
// buses fed from its inbound frames.

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "link/CoreBluetoothTransportTestSupport.hpp"
#include "qzble/async/Task.hpp"
#include "qzble/install/NormalImageTransferAckBus.hpp"
#include "qzble/install/QZNormalImageTransferAdapter.hpp"
#include "qzble/install/QZRawDialTransferAdapter.hpp"
#include "qzble/install/RawDialTransferAckBus.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/link/QZSessionCommandExecutor.hpp"
#include "qzble/link/QZSessionCommandGate.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/Hex.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableInstall.hpp"

namespace qzble::installtest {

/// A directory of the test's own, removed with everything in it at the end.
class TempDir {
  public:
    // A random UUID in the name keeps the directories of tests running at the same time apart.
    TempDir()
        : path_(std::filesystem::temp_directory_path() /
                ("qzble-install-test-" + UUID::random().uuidString())) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that two objects never remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Overwrites any file of that name and returns its full path as text. Write failures are not
    // reported.
    std::string write(const std::string& name, const Bytes& bytes) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// `n` bytes that differ from block to block, so a block sent in the wrong place shows.
inline Bytes patterned(std::size_t n) {
    Bytes bytes(n);
    // The i / 1024 term shifts each 1 KiB block by one. For example, byte 0 is 0, while byte 1024
    // is (7168 + 1) & 0xFF = 1, so two blocks swapped in transit compare unequal.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 1024) & 0xFF);
    return bytes;
}

/// Everything a stream yielded and how it ended.
template <class T>
struct Outcome {
    std::vector<T> values;
    std::exception_ptr error;

    // Rethrows the stored exception to recover its type. A QZBLEError comes back as a value. Any
    // other exception gives nullopt, and so does a stream that ended normally.
    std::optional<QZBLEError> bleError() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const QZBLEError& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    /// The error's readable text; empty when the stream finished normally.
    std::string message() const {
        // Only exceptions derived from std::exception are caught here; any other thrown type
        // propagates out of message().
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

template <class T>
Outcome<T> drain(async::AsyncThrowingStream<T>& stream) {
    Outcome<T> outcome;
    try {
        while (auto value = stream.next()) outcome.values.push_back(std::move(*value));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

template <class T>
Outcome<T> drain(async::AsyncThrowingStream<T>&& stream) {
    return drain(stream);
}

inline std::vector<QZTransferState> states(const std::vector<QZTransferProgress>& values) {
    std::vector<QZTransferState> out;
    for (const auto& value : values) out.push_back(value.state);
    return out;
}

inline std::vector<std::int64_t> sentBytes(const std::vector<QZTransferProgress>& values) {
    std::vector<std::int64_t> out;
    for (const auto& value : values) out.push_back(value.sentBytes);
    return out;
}

inline TransferRequest request(const std::string& path, QZTransferAdapterKind adapter,
                               std::int64_t totalBytes, QZTransferKind kind = QZTransferKind::dial) {
    return TransferRequest{"task-1",     QZBLESessionID("session-1"),
                           kind,         adapter,
                           path,         totalBytes,
                           std::nullopt, std::nullopt,
                           std::nullopt, 1,
                           false,        std::nullopt,
                           std::nullopt, std::nullopt};
}

/// A connection to the virtual wearable with its install side, a session executor, both buses
/// fed from the connection's inbound frames, and an engine with the raw-dial and normal-image
/// routes at the session's sizes.
class InstallEndToEnd : public test::TransportTest {
  protected:
    void SetUp() override {
        // The wearable and its install side are made before the scan, so the scan can find it.
        wearable = sim::VirtualWearable::make(simulatedRadio);
        device = sim::WearableInstall::install(wearable);
        QZScanOptions options;
        options.timeout = std::nullopt;
        // Scans with no timeout and takes the first device the scan yields; if none comes,
        // ASSERT_TRUE ends SetUp early.
        auto scan = transport->scan(options);
        auto found = scan.next();
        ASSERT_TRUE(found);
        transport->stopScan();
        // After stopScan, the remaining results are drained so that the scan stream has ended
        // before the connection is made.
        while (scan.next()) {
        }
        session.emplace(transport->connectSession(*found, connectOptions()));
        // Wraps the session's executor together with the shared gate; the predicate given here
        // always returns true.
        executor = std::make_shared<QZSessionCommandExecutor>(
            session->executor, gate, [] { return true; }, logger, true);
        // The raw data stream moves into a shared pointer so that the pump task can own it after
        // SetUp returns.
        auto inbound = std::make_shared<async::AsyncStream<Bytes>>(std::move(session->rawDataStream));
        // The buses are captured as copies of the shared pointers, so the task keeps them alive on
        // its own.
        pump = async::Task<void>([inbound, raw = rawBus, image = imageBus] {
            FrameReassemblyState state;
            while (auto notification = inbound->next()) {
                // Empty notifications are skipped before reassembly.
                if (notification->empty()) continue;
                // state.pending tells whether a frame is partly assembled, so each notification
                // either continues that frame or starts a new one. Nothing is fed until a whole
                // frame comes back.
                auto frame = state.pending ? BLEPacketizer::reassembleNext(*notification, state)
                                           : BLEPacketizer::reassembleFirst(*notification, state);
                if (!frame) continue;
                // Every whole frame is offered to both buses.
                raw->feed(*frame);
                image->feed(*frame);
            }
        });
        // Both adapters share the one executor, and each one has its own bus.
        engine = std::make_shared<TransferEngine>(
            std::vector<std::shared_ptr<TransferAdapter>>{
                std::make_shared<QZRawDialTransferAdapter>(executor, rawBus, 1024, 128),
                std::make_shared<QZNormalImageTransferAdapter>(executor, imageBus, 1024, 124)},
            TransferEngine::Configuration::enabled());
    }

    void TearDown() override {
        // Disconnect comes before waiting on the pump, because the pump's loop ends only when the
        // inbound stream stops yielding.
        if (session && session->connectionToken) transport->disconnect(*session->connectionToken);
        if (pump) pump->wait();
        TransportTest::TearDown();
    }

    /// Frames the wearable received with this header and command, as text.
    std::vector<std::string> framesOf(std::uint8_t header, std::uint8_t command) const {
        // Each frame's raw bytes become hex text, so a test can compare them with literal strings.
        std::vector<std::string> out;
        for (const auto& frame : wearable->receivedFrames(header, command))
            out.push_back(hexString(frame.rawData));
        return out;
    }

    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableInstall> device;
    std::optional<QZBLETransportSession> session;
    // Members with initialisers exist before SetUp runs, so the buses that the pump captures are
    // already made.
    std::shared_ptr<QZSessionCommandGate> gate = std::make_shared<QZSessionCommandGate>();
    std::shared_ptr<QZSessionCommandExecutor> executor;
    std::shared_ptr<RawDialTransferAckBus> rawBus = std::make_shared<RawDialTransferAckBus>();
    std::shared_ptr<NormalImageTransferAckBus> imageBus = std::make_shared<NormalImageTransferAckBus>();
    std::optional<async::Task<void>> pump;
    std::shared_ptr<TransferEngine> engine;
    TempDir files;
};

}  // namespace qzble::installtest
