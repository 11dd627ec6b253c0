// The payment file sender: how a transfer's end becomes the send's outcome, and that the private
// file and its directory are gone after every outcome.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "qzble/channels/payment/QZFileTransSendRequest.hpp"
#include "qzble/channels/payment/QZSessionPaymentFileSender.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {
namespace {

using S = QZTransferState;

/// Reports the scripted states, then ends normally, with an error, or throws before reporting.
class ScriptedFileRoute final : public TransferAdapter {
  public:
    // normal ends the stream after the states. streamFails ends it with a write-failed error.
    // throwsAtStart throws from transfer() before any stream exists.
    enum class Ending { normal, streamFails, throwsAtStart };

    ScriptedFileRoute(std::vector<S> states, std::optional<QZBLEError> error, Ending ending)
        : states_(std::move(states)), error_(std::move(error)), ending_(ending) {}
    QZTransferAdapterKind kind() const override { return QZTransferAdapterKind::fileTrans; }
    // Records the path and the parent directory's permission bits first, so they are seen even
    // when the transfer then throws. The error rides only on failed or cancelled states.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        path = request.path;
        struct stat info {};
        // The directory exists while the transfer runs; masking with 0777 keeps only the
        // permission bits.
        if (::stat(std::filesystem::path(request.path).parent_path().c_str(), &info) == 0)
            directoryMode = info.st_mode & 0777;
        if (ending_ == Ending::throwsAtStart) throw std::runtime_error("adapter broke");
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        for (auto state : states_)
            (void)feed.yield(QZTransferProgress{
                request.taskID, request.sessionID, request.kind, request.adapter, state, 0,
                request.totalBytes, state == S::failed || state == S::cancelled ? error_ : std::nullopt});
        if (ending_ == Ending::streamFails)
            feed.finish(std::make_exception_ptr(QZBLEError::writeFailedMessage("stream broke")));
        else
            feed.finish();
        return std::move(stream);
    }
    // Stays empty if transfer() was never called, which the ASSERT in the test catches.
    std::string path;
    unsigned directoryMode = 0;

  private:
    std::vector<S> states_;
    std::optional<QZBLEError> error_;
    Ending ending_;
};

// For each ending, sends a two-byte file through a sender attached to an engine whose one adapter
// is the scripted route. Only the completed run may return normally, and after every run the file
// and its directory must be gone.
TEST(PaymentFileSenderTests, EveryEndingGivesItsOutcomeAndLeavesNoFile) {
    using E = ScriptedFileRoute::Ending;
    struct Case {
        const char* name;
        std::vector<S> states;
        std::optional<QZBLEError> error;
        E ending;
        bool succeeds;
    };
    const Case cases[] = {
        {"completed", {S::transferring, S::completed}, std::nullopt, E::normal, true},
        {"the stream fails", {S::transferring}, std::nullopt, E::streamFails, false},
        {"the adapter throws", {}, std::nullopt, E::throwsAtStart, false},
    };
    for (const auto& c : cases) {
        auto route = std::make_shared<ScriptedFileRoute>(c.states, c.error, c.ending);
        QZSessionPaymentFileSender sender;
        sender.attach(std::make_shared<TransferEngine>(std::vector<std::shared_ptr<TransferAdapter>>{route},
                                                       TransferEngine::Configuration::enabled()));
        bool succeeded = true;
        try {
            sender.send(QZFileTransSendRequest{1, "card", "", {1, 2}}, QZBLESessionID{"S"});
        } catch (...) {
            succeeded = false;
        }
        EXPECT_EQ(succeeded, c.succeeds) << c.name;
        ASSERT_FALSE(route->path.empty()) << c.name;
        const auto name = std::filesystem::path(route->path).filename().string();
        // rfind from position 0 matches only at the start, so this checks that the name begins
        // with "qz-payment-".
        EXPECT_EQ(name.rfind("qz-payment-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".bin") << name;
        // While the transfer ran, only the directory's owner could read, write or search it.
        EXPECT_EQ(route->directoryMode, 0700u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(route->path)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(route->path).parent_path())) << c.name;
    }
}

}  // namespace
}  // namespace qzble
