#pragma once

#include <string>

namespace qzble {

/// The GATT service of the command channel and its write and notify characteristics, as UUID
/// text. Compared as plain text: no case folding, no expansion of 16-bit short forms.
struct BLEServiceConfiguration {
    std::string serviceUUID;
    std::string writeUUID;
    std::string notifyUUID;

    friend bool operator==(const BLEServiceConfiguration&, const BLEServiceConfiguration&) = default;

    /// Nordic UART service (the default profile).
    static BLEServiceConfiguration nordicUART() {
        return {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                "6e400003-b5a3-f393-e0a9-e50e24dcca9e"};
    }
    /// ISP profile; its characteristics are given in the 16-bit short form.
    static BLEServiceConfiguration isp() { return {"00001234-0000-1000-8000-00805f9b34fb", "ff02", "ff04"}; }
};

}  // namespace qzble
