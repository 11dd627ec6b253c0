#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qzble/async/AsyncStream.hpp"
#include "qzble/support/Bytes.hpp"

namespace qzble {

/// What the host's dial SDK reports about a push.
struct QZDialSDKEvent {
    struct BleStateChanged {
        bool blePoweredOn = false;
        friend bool operator==(const BleStateChanged&, const BleStateChanged&) = default;
    };
    /// Percent, 0 to 100.
    struct Progress {
        std::int64_t percent = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    /// The end of a push; no message means success.
    struct Completed {
        std::optional<std::string> errorMessage;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    std::variant<BleStateChanged, Progress, Completed> value;
    friend bool operator==(const QZDialSDKEvent&, const QZDialSDKEvent&) = default;
};

/// The host's SiChe watch-face SDK. The library calls `makeEventStream()` first and then
/// `push(...)`, from any thread, and relies on that stream reporting the push's progress and
/// exactly one `Completed` at its end.
class QZDialSDK {
  public:
    virtual ~QZDialSDK() = default;
    virtual bool isBusy() const = 0;
    virtual async::AsyncStream<QZDialSDKEvent> makeEventStream() = 0;
    /// Starts sending a package; returns at once, the outcome arrives as events.
    virtual void push(const std::string& deviceIdentifier, std::uint16_t type,
                      const std::filesystem::path& zipURL, std::int64_t maxSliceLength, bool byteAlign) = 0;
    virtual void stop() = 0;
};

/// The host's converter of PNG pictures into the device's image format for a chip code.
class QZImageConverter {
  public:
    virtual ~QZImageConverter() = default;
    /// May throw; the error's text is reported to the host.
    virtual Bytes convertPNGToBIN(const Bytes& png, std::uint8_t chipType) = 0;
};

/// The phone's hardware model identifier ("iPhone9,2" on a phone).
class QZModelIdentifierProvider {
  public:
    virtual ~QZModelIdentifierProvider() = default;
    virtual std::string hardwareModelIdentifier() = 0;
};

/// The `machine` field of uname(2): the identifier where the platform has no other source.
class UnameModelIdentifierProvider final : public QZModelIdentifierProvider {
  public:
    std::string hardwareModelIdentifier() override;
};

}  // namespace qzble
