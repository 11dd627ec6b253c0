/*
 * Two thin services over IslamCommandBuilder. IslamService forwards its arguments unchanged.
 * ReligionService renames and reorders them, turns integer flags into booleans (any nonzero value
 * is true) and pairs prayer times with their ring switches. Each method builds one frame and hands
 * it to features::send with the executor, so a value the builder refuses stops the call before
 * anything is written. Neither service keeps state between calls beyond its executor and a builder
 * that has no fields.
 */
#include "qzble/features/islam/ReligionService.hpp"

#include <utility>

#include "qzble/features/detail/FeatureFrames.hpp"
#include "qzble/features/islam/IslamService.hpp"

namespace qzble {

using features::send;

IslamService::IslamService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

void IslamService::syncWorshipTimes(const std::vector<IslamWorshipTime>& times,
                                    std::int64_t dayOffset) const {
    // Dereferences the executor, so every IslamService method needs a non-null one.
    send(*exec, b.syncWorshipTimes(times, dayOffset));
}
void IslamService::syncKaaba(std::int64_t direction, std::int64_t distance) const {
    send(*exec, b.syncKaaba(direction, distance));
}
void IslamService::getRosaryCount() const {
    send(*exec, b.getRosaryCount());
}
void IslamService::sendQuranContent(const std::string& content, std::int64_t sura, std::int64_t aya,
                                    std::int64_t idNum, bool needTitle, bool isLast) const {
    send(*exec, b.sendQuranContent(content, sura, aya, idNum, needTitle, isLast));
}
void IslamService::sendQuranTitle(const std::string& title) const {
    send(*exec, b.sendQuranTitle(title));
}
void IslamService::sendScenesTitles(const std::vector<std::string>& titles, std::int64_t directoryNum,
                                    std::int64_t flag) const {
    send(*exec, b.sendScenesTitles(titles, directoryNum, flag));
}
void IslamService::sendPrayContent(const std::string& content, std::int64_t scene, std::int64_t sura,
                                   std::int64_t aya, std::int64_t idNum, bool needTitle, bool isLast) const {
    send(*exec, b.sendPrayContent(content, scene, sura, aya, idNum, needTitle, isLast));
}
void IslamService::sendPrayTitle(const std::string& title) const {
    send(*exec, b.sendPrayTitle(title));
}
void IslamService::sendQuranPlayback(std::int64_t state) const {
    send(*exec, b.sendQuranPlayback(state));
}

// ---- ReligionService ----

ReligionService::ReligionService(std::shared_ptr<BLECommandExecutor> executor)
    : executor_(std::move(executor)) {}

void ReligionService::sendPrayTime(const std::vector<std::int64_t>& times,
                                   const std::vector<std::int64_t>& enables) {
    // Only unequal lengths are refused here; equal lengths other than five reach the builder,
    // which accepts exactly five entries. For example, 5 times with 4 switches is refused with a
    // message ending in "5 and 4".
    if (times.size() != enables.size())
        features::refuse("prayer times",
                         "and ring switches differ in length: " + std::to_string(times.size()) + " and " +
                             std::to_string(enables.size()));
    std::vector<IslamWorshipTime> entries;
    // Each switch becomes its entry's ring flag. Switches {1, 0, 2, 0, 0} give true, false, true,
    // false, false, which the builder packs with entry 0 in bit 0 as mask 0b00101 = 5.
    for (std::size_t i = 0; i < times.size(); ++i) entries.push_back({times[i], enables[i] != 0});
    send(*executor_, builder_.syncWorshipTimes(entries, 0));
}
void ReligionService::getTasbih() {
    send(*executor_, builder_.getRosaryCount());
}
void ReligionService::sendKaaba(std::int64_t angle, std::int64_t distance) {
    send(*executor_, builder_.syncKaaba(angle, distance));
}
void ReligionService::sendKoranTitle(const std::string& title) {
    send(*executor_, builder_.sendQuranTitle(title));
}
void ReligionService::sendKoran(std::int64_t sura, std::int64_t paragraphIndex, std::int64_t position,
                                std::int64_t chapterFlag, std::int64_t lastFlag, const std::string& content) {
    // paragraphIndex is sent as the builder's aya and position as its idNum; chapterFlag and
    // lastFlag become needTitle and isLast.
    send(*executor_,
         builder_.sendQuranContent(content, sura, paragraphIndex, position, chapterFlag != 0, lastFlag != 0));
}
void ReligionService::sendScene(std::int64_t directoryNum, std::int64_t last,
                                const std::vector<std::string>& scenes) {
    // The scene list moves to the builder's first argument, and `last` goes through unchanged as
    // its integer flag.
    send(*executor_, builder_.sendScenesTitles(scenes, directoryNum, last));
}
void ReligionService::sendSceneTitle(const std::string& title) {
    // Scene titles use the prayer-title frame.
    send(*executor_, builder_.sendPrayTitle(title));
}
void ReligionService::sendSceneContent(std::int64_t sceneId, std::int64_t sura, std::int64_t paragraphIndex,
                                       std::int64_t position, std::int64_t chapterFlag, std::int64_t lastFlag,
                                       const std::string& content) {
    send(*executor_, builder_.sendPrayContent(content, sceneId, sura, paragraphIndex, position,
                                              chapterFlag != 0, lastFlag != 0));
}
void ReligionService::sendKoranPlayState(std::int64_t state) {
    send(*executor_, builder_.sendQuranPlayback(state));
}

}  // namespace qzble
