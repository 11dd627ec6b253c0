#pragma once

namespace qzble {

/// The device's reminder switches, sent as two bit masks.
struct HealthReminderSwitches {
    bool sedentary = false;
    bool drinkWater = false;
    bool heartRate = false;
    bool overlook = false;
    bool sport = false;
    bool medicine = false;
    bool book = false;
    bool travel = false;
    bool dailyReminder = false;
    bool motionRecognition = false;

    friend bool operator==(const HealthReminderSwitches&, const HealthReminderSwitches&) = default;
};

}  // namespace qzble
