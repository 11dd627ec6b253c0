#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "qzble/link/QZBLEOperationScopedSessionTransport.hpp"
#include "qzble/link/QZBLETransport.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZBLEEvent.hpp"
#include "qzble/transfer/TransferAdapter.hpp"

namespace qzble::test {

/// An adapter that only names its route; any transfer through it fails at once.
class KindOnlyAdapter : public TransferAdapter {
  public:
    explicit KindOnlyAdapter(QZTransferAdapterKind kind) : kind_(kind) {}
    QZTransferAdapterKind kind() const override { return kind_; }
    // Finishes the stream with unsupported before returning it, yielding no progress values, so
    // any transfer through this adapter fails at once.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest&) override {
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        feed.finishThrowing(QZBLEError::unsupported());
        return std::move(stream);
    }

  private:
    QZTransferAdapterKind kind_;
};

// Returns the adapter as its base type, ready to store in the adapter lists that
// SessionDependencies takes.
inline std::shared_ptr<TransferAdapter> adapterOf(QZTransferAdapterKind kind) {
    return std::make_shared<KindOnlyAdapter>(kind);
}

/// A transport that only records how sessions end their connections; everything else refuses.
class RecordingTransport final : public QZBLETransport, public QZBLEOperationScopedSessionTransport {
  public:
    // Returns only the reading end of a fresh stream; the continuation is discarded immediately.
    async::AsyncStream<QZBLEEvent> events() override {
        return async::AsyncStream<QZBLEEvent>::makeStream().first;
    }
    async::AsyncStream<Bytes> rawDataStream() override {
        return async::AsyncStream<Bytes>::makeStream().first;
    }
    async::AsyncStream<QZBLEDevice> scan(const QZScanOptions&) override {
        return async::AsyncStream<QZBLEDevice>::makeStream().first;
    }
    void stopScan() override {}
    std::shared_ptr<BLECommandExecutor> connect(const QZBLEDevice&, const QZConnectOptions&) override {
        throw QZBLEError::unsupported();
    }
    // The two disconnect overloads update separate counters, so tests can tell which path a
    // session used to end its connection.
    void disconnect(const QZBLEDevice&) override { ++byDevice; }
    std::shared_ptr<BLECommandExecutor> executor(const std::string&, const std::string&,
                                                 const std::string&) override {
        throw QZBLEError::unsupported();
    }
    QZBLETransportSession connectSession(const QZBLEDevice&, const QZConnectOptions&,
                                         const std::shared_ptr<TransportConnectionOperation>&) override {
        throw QZBLEError::unsupported();
    }
    void cancelConnection(const UUID&, const UUID&) override {}
    void disconnect(const ConnectionToken&) override { ++byToken; }

    // Atomic so the counters can be read while other threads disconnect.
    std::atomic<int> byDevice{0};
    std::atomic<int> byToken{0};
};

}  // namespace qzble::test
