#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/transfer/TransferAdapter.hpp"
#include "qzble/transfer/TransferEngine.hpp"
#include "qzble/transfer/TransferRequest.hpp"

namespace qzble {
namespace {

using State = QZTransferState;

// Replays the given progress values and then ends, normally or with the given error.
class ScriptedAdapter : public TransferAdapter {
  public:
    ScriptedAdapter(QZTransferAdapterKind kind, std::vector<QZTransferProgress> values,
                    std::exception_ptr end = nullptr)
        : kind_(kind), values_(std::move(values)), end_(std::move(end)) {}
    QZTransferAdapterKind kind() const override { return kind_; }
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest&) override {
        auto [stream, feed] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        for (const auto& value : values_) (void)feed.yield(value);
        if (end_) {
            feed.finish(end_);
        } else {
            feed.finish();
        }
        return std::move(stream);
    }

  private:
    QZTransferAdapterKind kind_;
    std::vector<QZTransferProgress> values_;
    std::exception_ptr end_;
};

TransferRequest request(QZTransferKind kind = QZTransferKind::dial,
                        QZTransferAdapterKind adapter = QZTransferAdapterKind::raw) {
    return TransferRequest{"task-1", QZBLESessionID{"S"}, kind,         adapter,      "/tmp/f",
                           100,      std::nullopt,        std::nullopt, std::nullopt, 1,
                           false,    std::nullopt,        std::nullopt, std::nullopt};
}

QZTransferProgress adapterValue(State state, std::int64_t sent,
                                std::optional<QZBLEError> error = std::nullopt) {
    return QZTransferProgress{"adapter-task",
                              QZBLESessionID{"S"},
                              QZTransferKind::dial,
                              QZTransferAdapterKind::raw,
                              state,
                              sent,
                              999,
                              std::move(error)};
}

struct Outcome {
    std::vector<QZTransferProgress> values;
    std::optional<std::string> error;
};

Outcome run(const TransferEngine& engine, const TransferRequest& r) {
    Outcome out;
    auto stream = engine.start(r);
    try {
        while (auto value = stream.next()) out.values.push_back(*value);
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    return out;
}

TEST(TransferEngineTests, RefusedRequestsEndTheStreamBeforeAnyProgress) {
    struct Case {
        const char* name;
        TransferEngine::Configuration configuration;
        TransferRequest request;
        std::string error;
    };
    const std::string unsupported = QZBLEError::unsupported().what();
    const Case cases[] = {
        {"transfers off", {false, true}, request(), unsupported},
        {"firmware off", {true, false}, request(QZTransferKind::ota), unsupported},
        {"no adapter",
         {true, true},
         request(QZTransferKind::dial, QZTransferAdapterKind::zk),
         "transfer adapter unavailable: zk"},
    };
    for (const auto& c : cases) {
        TransferEngine engine({std::make_shared<ScriptedAdapter>(QZTransferAdapterKind::raw,
                                                                 std::vector<QZTransferProgress>{})},
                              c.configuration);
        const auto outcome = run(engine, c.request);
        EXPECT_TRUE(outcome.values.empty()) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
    }
    // Firmware off does not stop other transfers.
    TransferEngine engine({std::make_shared<ScriptedAdapter>(
                              QZTransferAdapterKind::raw, std::vector{adapterValue(State::completed, 100)})},
                          {true, false});
    EXPECT_EQ(run(engine, request()).values.size(), 3u);
}

TEST(TransferEngineTests, AdapterProgressEndsInExactlyOneTerminalValue) {
    struct Case {
        const char* name;
        std::vector<QZTransferProgress> script;
        std::exception_ptr end;
        std::vector<State> states;  // after queued and preparing
        std::optional<std::string> lastError;
        bool streamFails;
    };
    const Case cases[] = {
        {"completed",
         {adapterValue(State::verifying, 10), adapterValue(State::completed, 100),
          adapterValue(State::failed, 0)},
         nullptr,
         {State::transferring, State::completed},
         std::nullopt,
         false},
        {"failure without error",
         {adapterValue(State::failed, 40)},
         nullptr,
         {State::failed},
         "transfer adapter reported failure",
         false},
        {"cancellation without error",
         {adapterValue(State::cancelled, 40)},
         nullptr,
         {State::cancelled},
         "transfer adapter reported cancellation",
         false},
        {"ended without terminal value",
         {adapterValue(State::transferring, 30)},
         nullptr,
         {State::transferring, State::failed},
         "transfer adapter ended without terminal state",
         false},
        {"adapter error",
         {adapterValue(State::transferring, 30)},
         std::make_exception_ptr(std::runtime_error("link lost")),
         {State::transferring, State::failed},
         "link lost",
         true},
    };
    for (const auto& c : cases) {
        TransferEngine engine(
            {std::make_shared<ScriptedAdapter>(QZTransferAdapterKind::raw, c.script, c.end)},
            TransferEngine::Configuration::enabled());
        const auto outcome = run(engine, request());
        ASSERT_EQ(outcome.values.size(), c.states.size() + 2) << c.name;
        EXPECT_EQ(outcome.values[0].state, State::queued);
        EXPECT_EQ(outcome.values[0].taskID, "task-1");
        EXPECT_EQ(outcome.values[0].totalBytes, 100);
        EXPECT_EQ(outcome.values[1].state, State::preparing);
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            EXPECT_EQ(outcome.values[i + 2].state, c.states[i]) << c.name << " " << i;
        }
        const auto& last = outcome.values.back();
        EXPECT_EQ(last.error ? std::optional<std::string>(last.error->message()) : std::nullopt, c.lastError)
            << c.name;
        EXPECT_EQ(outcome.error.has_value(), c.streamFails) << c.name;
    }
}

}  // namespace
}  // namespace qzble
