#pragma once

#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/model/QZTransferProgress.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {

namespace async {
class RunningTasks;
}

class BLECommandExecutor;
class TransferAdapter;

/// A device command sent around a packaged transfer; its response is not examined.
struct PackagedTransferCommand {
    struct Execute {
        BLECommand command;
        friend bool operator==(const Execute&, const Execute&) = default;
    };
    std::variant<Execute> value;

    static PackagedTransferCommand execute(BLECommand command) { return {Execute{std::move(command)}}; }
    const BLECommand& command() const { return std::get<Execute>(value).command; }
    friend bool operator==(const PackagedTransferCommand&, const PackagedTransferCommand&) = default;
};

/// A transfer with the device commands that go before it, after its success and after its failure.
struct PackagedTransferJob {
    TransferRequest request;
    std::vector<PackagedTransferCommand> beforeTransfer;
    std::vector<PackagedTransferCommand> afterSuccess;
    std::vector<PackagedTransferCommand> afterFailure;
};

/// Runs each transfer through the adapter registered for its route and reports queued,
/// preparing, the adapter's progress (every non-terminal state as transferring) and exactly one
/// terminal value. It keeps no queue: transfers overlap unless their adapter serialises them.
///
/// Immutable after construction and safe to share. Each `start` or `runPackagedJob` owns one task;
/// ending the consumer's stream cancels it, which cancels the adapter's stream in turn. Must be
/// owned by a `shared_ptr` (a running transfer keeps the engine alive).
class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
  public:
    struct Configuration {
        bool transferEnabled = true;
        bool otaEnabled = true;
        static Configuration enabled() { return {true, true}; }
        static Configuration disabled() { return {false, false}; }
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    /// Throws `QZBLEError::vendorFailed("duplicate transfer adapter kind: <kind>")` at the first
    /// adapter whose kind is already taken; an empty list never fails.
    TransferEngine(std::vector<std::shared_ptr<TransferAdapter>> adapters, Configuration configuration);

    /// Refusals (switched off, no adapter) end the stream with an error before any value.
    async::AsyncThrowingStream<QZTransferProgress> start(const TransferRequest& request) const;
    /// The before-commands, the transfer, then the after-success or after-failure commands, all
    /// on `executor`; a terminal value is passed on only once its commands went through.
    async::AsyncThrowingStream<QZTransferProgress> runPackagedJob(
        PackagedTransferJob job, std::shared_ptr<BLECommandExecutor> executor);

    /// Cancels every transfer still running: each adapter's stream is ended (for a vendor adapter,
    /// the host provider is told to stop) and each transfer reports its cancelled value.
    void cancelRunningTransfers() const;

    const Configuration& configuration() const { return configuration_; }
    /// The adapter registered for `kind`, if any.
    std::shared_ptr<TransferAdapter> adapter(QZTransferAdapterKind kind) const;
    std::size_t adapterCount() const { return adapters_.size(); }

  private:
    std::map<QZTransferAdapterKind, std::shared_ptr<TransferAdapter>> adapters_;
    Configuration configuration_;
    std::shared_ptr<async::RunningTasks> running_;
};

}  // namespace qzble
