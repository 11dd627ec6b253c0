#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace qzble {

/// The state of one file install, as the install streams report it.
struct QZFileInstallStatus {
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Initializing {
        friend bool operator==(const Initializing&, const Initializing&) = default;
    };
    /// Declared for hosts; the install flows never report it.
    struct Uploading {
        friend bool operator==(const Uploading&, const Uploading&) = default;
    };
    struct Installing {
        friend bool operator==(const Installing&, const Installing&) = default;
    };
    struct Complete {
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    std::variant<Error, Initializing, Uploading, Installing, Complete> value;

    static QZFileInstallStatus error(std::string message) { return {Error{std::move(message)}}; }
    static QZFileInstallStatus initializing() { return {Initializing{}}; }
    static QZFileInstallStatus installing() { return {Installing{}}; }
    static QZFileInstallStatus complete() { return {Complete{}}; }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const QZFileInstallStatus&, const QZFileInstallStatus&) = default;
};

/// One report of an install stream; `progress` is a fraction from 0.0 to 1.0.
struct QZFileInstallEvent {
    struct StatusChanged {
        QZFileInstallStatus status;
        double progress = 0.0;
        friend bool operator==(const StatusChanged&, const StatusChanged&) = default;
    };
    std::variant<StatusChanged> value;

    static QZFileInstallEvent statusChanged(QZFileInstallStatus status, double progress) {
        return {StatusChanged{std::move(status), progress}};
    }
    const StatusChanged& changed() const { return std::get<StatusChanged>(value); }
    friend bool operator==(const QZFileInstallEvent&, const QZFileInstallEvent&) = default;
};

/// Errors of the file install paths. Only `invalidFile` is raised by the library; the others are
/// for hosts. Its text is the generic one of an error without a description of its own.
class FileInstallError : public std::exception {
  public:
    enum class Kind : std::uint8_t {
        sdkNotLinked,
        imageConversionFailed,
        invalidFile,
        deviceDisconnected,
        timeout
    };

    static FileInstallError sdkNotLinked(std::string detail) {
        return {Kind::sdkNotLinked, std::move(detail)};
    }
    static FileInstallError imageConversionFailed(std::string detail) {
        return {Kind::imageConversionFailed, std::move(detail)};
    }
    static FileInstallError invalidFile() { return {Kind::invalidFile, {}}; }
    static FileInstallError deviceDisconnected() { return {Kind::deviceDisconnected, {}}; }
    static FileInstallError timeout() { return {Kind::timeout, {}}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return text_.c_str(); }
    friend bool operator==(const FileInstallError& a, const FileInstallError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

  private:
    FileInstallError(Kind kind, std::string detail);
    Kind kind_;
    std::string detail_;
    std::string text_;
};

/// What a dial-SDK push installs; the raw value travels as the push's `type`.
enum class DialInstallType : std::uint16_t {
    dial = 0,
    language = 1,
    wallpaper = 2,
    custom = 3,
    music = 4,
    js = 5
};

constexpr std::uint16_t rawValue(DialInstallType type) {
    return static_cast<std::uint16_t>(type);
}
std::optional<DialInstallType> fromRawDialInstallType(std::uint16_t raw);

/// The colours, position and kind of a custom dial's elements. Each value is sent as one byte.
struct CustomDialStyleConfig {
    std::int64_t colorR = 0;
    std::int64_t colorG = 0;
    std::int64_t colorB = 0;
    std::int64_t style = 0;
    std::int64_t location = 0;
    std::int64_t functionType = 0;
    /// 2 selects the extended style command of the file install service; not read by the dial
    /// service.
    std::int64_t dialClass = 0;
    friend bool operator==(const CustomDialStyleConfig&, const CustomDialStyleConfig&) = default;
};

}  // namespace qzble
