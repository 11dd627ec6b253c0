#pragma once

#include <cstdint>
#include <string>

namespace qzble {

/// A contact as the settings service sends it to the device.
struct ContactSettings {
    std::string name;
    /// The number as typed; only "+" and decimal digits of any script reach the device.
    std::string phone;
    /// The contact is the emergency (SOS) contact.
    bool sos = false;

    friend bool operator==(const ContactSettings&, const ContactSettings&) = default;
};

/// A contact as the host keeps it, with its slot on the device.
struct ContactModel {
    std::string name;
    std::string phone;
    std::int64_t index = 0;

    friend bool operator==(const ContactModel&, const ContactModel&) = default;
};

}  // namespace qzble
