#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzble/features/islam/IslamCommandBuilder.hpp"

namespace qzble {

class BLECommandExecutor;

/// The religious-practice command set over any executor; hosts build it themselves. Each call
/// sends one command (none expects an answer) and fails with the executor's error unchanged.
struct IslamService {
    explicit IslamService(std::shared_ptr<BLECommandExecutor> exec);

    void syncWorshipTimes(const std::vector<IslamWorshipTime>& times, std::int64_t dayOffset) const;
    void syncKaaba(std::int64_t direction, std::int64_t distance) const;
    void getRosaryCount() const;
    void sendQuranContent(const std::string& content, std::int64_t sura, std::int64_t aya, std::int64_t idNum,
                          bool needTitle, bool isLast) const;
    void sendQuranTitle(const std::string& title) const;
    void sendScenesTitles(const std::vector<std::string>& titles, std::int64_t directoryNum,
                          std::int64_t flag) const;
    void sendPrayContent(const std::string& content, std::int64_t scene, std::int64_t sura, std::int64_t aya,
                         std::int64_t idNum, bool needTitle, bool isLast) const;
    void sendPrayTitle(const std::string& title) const;
    void sendQuranPlayback(std::int64_t state) const;

    std::shared_ptr<BLECommandExecutor> exec;
    IslamCommandBuilder b;
};

}  // namespace qzble
