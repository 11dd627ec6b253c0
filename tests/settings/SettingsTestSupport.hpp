#pragma once

// Shared helpers of the settings tests: expected command metadata, a recording executor and the
// error a call threw.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/HexFrames.hpp"
#include "qzble/link/BLECommand.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/QZUserProfile.hpp"
#include "qzble/support/Hex.hpp"

namespace qzble::settingstest {

using testing::hexFrame;

/// How the link must treat a command: everything of a `BLECommand` but its bytes.
struct Meta {
    bool packetized = false;
    bool expectsResponse = false;
    std::optional<std::uint8_t> header;
    std::optional<std::uint8_t> command;

    /// A standard setter matched by its command byte.
    static Meta legacy(std::uint8_t cmd) { return {false, false, std::nullopt, cmd}; }
    /// A standard query awaiting the answer with its command byte.
    static Meta query(std::uint8_t cmd) { return {false, true, std::nullopt, cmd}; }
    /// A settings or feature frame: any extended frame matches, nothing awaited.
    static Meta extended(bool packetized = false) { return {packetized, false, 0xEA, std::nullopt}; }
    /// Neither header nor command set, nothing awaited.
    static Meta unmatched(bool packetized = false) { return {packetized, false, std::nullopt, std::nullopt}; }
    Meta packetizedToo() const {
        Meta copy = *this;
        copy.packetized = true;
        return copy;
    }
};

/// One row of a builder table: the command built, the frame it must carry and its metadata.
struct BuilderRow {
    std::string name;
    BLECommand actual;
    Bytes frame;
    Meta meta;
};

inline void expectRows(const std::vector<BuilderRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hexString(row.actual.data), hexString(row.frame));
        EXPECT_EQ(row.actual.requiresPacketizing, row.meta.packetized);
        EXPECT_EQ(row.actual.expectsResponse, row.meta.expectsResponse);
        EXPECT_EQ(row.actual.expectedResponseHeader, row.meta.header);
        EXPECT_EQ(row.actual.expectedResponseCommand, row.meta.command);
        EXPECT_EQ(row.actual.timeout, 5.0);
        // Every frame's length field counts the bytes after offset 2.
        ASSERT_GE(row.actual.data.size(), 5u);
        // No settings frame relies on one write longer than a packet: longer ones are cut.
        if (!row.actual.requiresPacketizing) {
            EXPECT_LE(row.actual.data.size(), 20u);
        }
        EXPECT_EQ((std::size_t{row.actual.data[1]} << 8 | row.actual.data[2]) + 3, row.actual.data.size());
    }
}

/// An executor that records every command and fails the ones its script says.
class RecordingExecutor final : public BLECommandExecutor {
  public:
    /// Fails the command with this index (0-based, counted over every execute call).
    void failAt(std::size_t index, QZBLEError error = QZBLEError::writeFailedMessage("scripted failure")) {
        std::lock_guard lock(mutex_);
        failures_.emplace_back(index, std::move(error));
    }
    /// Answers commands that expect a response with these bytes.
    void answerWith(Bytes answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    std::optional<Bytes> execute(const BLECommand& command) override {
        std::lock_guard lock(mutex_);
        const auto index = commands_.size();
        commands_.push_back(command);
        for (const auto& [at, error] : failures_)
            if (at == index) throw error;
        if (command.expectsResponse) return answer_;
        return std::nullopt;
    }
    void writeRaw(const Bytes& data) override {
        std::lock_guard lock(mutex_);
        raw_.push_back(data);
    }

    std::vector<BLECommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    /// Each command's frame as hexadecimal text, in order.
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& command : commands()) out.push_back(hexString(command.data));
        return out;
    }
    std::vector<Bytes> rawWrites() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<BLECommand> commands_;
    std::vector<Bytes> raw_;
    std::vector<std::pair<std::size_t, QZBLEError>> failures_;
    Bytes answer_ = hexFrame("AB 00 03 FF 00 80");
};

/// Normalised hexadecimal text of a frame written in a table ("ab 0003" -> "AB 00 03").
inline std::string hx(std::string_view text) {
    return hexString(hexFrame(text));
}

inline std::vector<std::string> hxs(std::initializer_list<std::string_view> texts) {
    std::vector<std::string> out;
    for (auto text : texts) out.push_back(hx(text));
    return out;
}

/// The error a call threw, or nothing.
template <class F>
std::optional<QZBLEError> errorOf(F&& call) {
    try {
        call();
    } catch (const QZBLEError& error) {
        return error;
    }
    return std::nullopt;
}

/// The profile the checksum tests send and answer for: no birthday, so the age byte is the
/// stored age.
inline QZUserProfile crcProfile() {
    QZUserProfile p;
    p.nickname = "abc";
    p.gender = QZGender::female;
    p.age = 30;
    p.weightKG = 60;
    p.heightCM = 170;
    p.targetSteps = 8000;
    p.stepDistanceCM = 70;
    p.temperatureUnit = 1;
    return p;
}

}  // namespace qzble::settingstest
