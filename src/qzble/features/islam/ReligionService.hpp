#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzble/features/islam/IslamCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The session's religious-practice service: plain integers where the builder takes flags (any
/// nonzero value is true). Each call sends one command (none expects an answer) and fails with
/// the executor's error unchanged.
class ReligionService {
  public:
    explicit ReligionService(std::shared_ptr<BLECommandExecutor> executor);
    ReligionService(const ReligionService&) = delete;
    ReligionService& operator=(const ReligionService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// Five times and five ring switches, day offset 0; other lengths are refused.
    void sendPrayTime(const std::vector<std::int64_t>& times, const std::vector<std::int64_t>& enables);
    void getTasbih();
    void sendKaaba(std::int64_t angle, std::int64_t distance);
    void sendKoranTitle(const std::string& title);
    void sendKoran(std::int64_t sura, std::int64_t paragraphIndex, std::int64_t position,
                   std::int64_t chapterFlag, std::int64_t lastFlag, const std::string& content);
    void sendScene(std::int64_t directoryNum, std::int64_t last, const std::vector<std::string>& scenes);
    void sendSceneTitle(const std::string& title);
    void sendSceneContent(std::int64_t sceneId, std::int64_t sura, std::int64_t paragraphIndex,
                          std::int64_t position, std::int64_t chapterFlag, std::int64_t lastFlag,
                          const std::string& content);
    void sendKoranPlayState(std::int64_t state);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
    IslamCommandBuilder builder_;
};

}  // namespace qzble
