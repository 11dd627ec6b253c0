// What the feature services do without a device: refuse bad arguments before anything is sent,
// and pass the executor's error on unchanged, sending nothing more.

#include <gtest/gtest.h>

#include <mutex>

#include "features/BuilderTable.hpp"
#include "qzble/features/aimusic/AIMusicService.hpp"
#include "qzble/features/chatgpt/GPTService.hpp"
#include "qzble/features/extras/ExtrasService.hpp"
#include "qzble/features/islam/ReligionService.hpp"
#include "qzble/features/schedule/ScheduleService.hpp"
#include "qzble/features/translate/TranslateService.hpp"
#include "qzble/link/BLECommandExecutor.hpp"

namespace qzble {
namespace {

/// Records every command; fails each with `failure` when one is set.
class RecordingExecutor final : public BLECommandExecutor {
  public:
    // Records the command before throwing, so a failed command still counts; with no failure set
    // it returns no answer.
    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        // Throws a copy of the stored error, so every later call fails with an equal value.
        if (failure_) throw *failure_;
        return std::nullopt;
    }
    void writeRaw(const Bytes& data) override {
        std::lock_guard lock(mutex_);
        raw_.push_back(data);
    }
    void failWith(QZBLEError error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    // Counts execute calls and raw writes together, so a service writing past execute still shows
    // up.
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return commands_.size() + raw_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<BLECommand> commands_;
    std::vector<Bytes> raw_;
    std::optional<QZBLEError> failure_;
};

// The schedule limit is checked apart because its error must equal one whole QZBLEError value: 256
// bytes exceed 255. The final count of zero shows every refusal came before anything reached the
// executor.
TEST(FeatureServices, RefuseBadArgumentsBeforeSendingAnything) {
    const auto executor = std::make_shared<RecordingExecutor>();
    ReligionService religion(executor);
    TranslateService translate(executor);
    const AIMusicService music(executor);
    const ExtrasService extras(executor);
    testing::expectRefused({
        {"four prayer times",
         [&] {
             religion.sendPrayTime({1, 2, 3, 4}, {0, 0, 0, 0});
         },
         "exactly 5"},
        {"five times, four switches",
         [&] {
             religion.sendPrayTime({1, 2, 3, 4, 5}, {0, 0, 0, 0});
         },
         "differ"},
        {"language name with a comma",
         [&] {
             // A comma inside a name is refused because the language list separates names with
             // commas.
             translate.sendSupportLanguage({{1, "en,2de"}});
         },
         "separator"},
        {"category name with a bar",
         [&] {
             // The category list ends each name with '|', so a bar inside one is refused.
             music.sendClassifyIDsNames({{1, "a|b"}});
         },
         "separator"},
        {"extras field out of range", [&] { extras.setScreensaverExtensionType(-1); }, "type"},
    });
    ScheduleService schedule(executor);
    try {
        schedule.create({1, 0, std::string(256, 'a')});
        ADD_FAILURE() << "no error";
    } catch (const QZBLEError& error) {
        EXPECT_EQ(error, QZBLEError::vendorFailedMessage("schedule content must not exceed 255 UTF-8 bytes"));
    }
    EXPECT_EQ(executor->count(), 0u);
}

TEST(FeatureServices, PassTheExecutorsErrorOnUnchangedAndRetryNothing) {
    const auto executor = std::make_shared<RecordingExecutor>();
    const auto failure = QZBLEError::writeFailedMessage("link lost");
    executor->failWith(failure);
    GPTService gpt(executor);
    ScheduleService schedule(executor);
    const ExtrasService extras(executor);
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"to-do clear", [&] { gpt.clearTodo(); }},
        {"schedule",
         [&] {
             schedule.create({1, 0, ""});
         }},
        {"extras query", [&] { extras.getAppMarketType(); }},
    };
    // The count must rise by exactly one per call: each service sends its command once, gets the
    // error back unchanged and sends nothing after it.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].first);
        try {
            calls[i].second();
            ADD_FAILURE() << "no error";
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, failure);
        }
        EXPECT_EQ(executor->count(), i + 1);
    }
}

}  // namespace
}  // namespace qzble
