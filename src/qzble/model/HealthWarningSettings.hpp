#pragma once

#include <cstdint>

namespace qzble {

/// Heart-rate limits of the aerobic, resting and sleep warnings.
struct HeartHealthWarningSettings {
    bool aerobicEnabled = false;
    std::uint8_t aerobicMax = 0;
    bool restingEnabled = false;
    std::uint8_t restingMin = 0;
    std::uint8_t restingMax = 0;
    bool sleepEnabled = false;
    std::uint8_t sleepMin = 0;
    std::uint8_t sleepMax = 0;

    friend bool operator==(const HeartHealthWarningSettings&, const HeartHealthWarningSettings&) = default;
};

/// Prompts and automatic pause of a training session.
struct PhysicalTrainingSettings {
    bool autoPauseResume = false;
    bool startPrompt = false;
    bool stopPrompt = false;
    bool keyPauseResume = false;

    friend bool operator==(const PhysicalTrainingSettings&, const PhysicalTrainingSettings&) = default;
};

/// Wake-screen options of devices with a SiChe chip.
struct SicheWakeScreenSettings {
    /// Wake the screen by turning the knob upwards.
    bool knobTwiddleUp = false;
    std::uint8_t backToHome = 0;

    friend bool operator==(const SicheWakeScreenSettings&, const SicheWakeScreenSettings&) = default;
};

}  // namespace qzble
