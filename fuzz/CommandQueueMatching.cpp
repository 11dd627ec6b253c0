// Drives the command queue's matching of raw notifications: one command is executed and the
// notifications of the input arrive while it is active, the way the notify callback delivers
// them (each on the queue, after the write). The queue must hand back the first notification
// that answers the command, byte for byte; a final answer is always sent so that no input waits
// for the time-out.
//
// Input: byte 0 picks the command (a system command, or raw command bytes that follow as a
// length byte and the bytes); the rest is cut into notifications by length bytes, each followed
// by that many bytes (the last takes what is left).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzble/async/SerialQueue.hpp"
#include "qzble/link/BLECommandBuilder.hpp"
#include "qzble/link/BLECommandQueueCoordinator.hpp"

namespace {

using qzble::BLECommand;
using qzble::BLECommandQueueCoordinator;
using qzble::Bytes;

struct Cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;

    bool atEnd() const { return offset >= size; }
    std::uint8_t byte() { return atEnd() ? 0 : data[offset++]; }
    Bytes take(std::size_t wanted) {
        const std::size_t n = wanted < size - offset ? wanted : size - offset;
        Bytes out(data + offset, data + offset + n);
        offset += n;
        return out;
    }
};

BLECommand pickCommand(Cursor& in) {
    static const qzble::BLECommandBuilder builder(qzble::BLECommandBuilder::gregorianCalendar());
    const std::uint8_t choice = in.byte();
    switch (choice % 6) {
        case 0:
            return builder.batteryLevel();
        case 1:
            return builder.version(choice & 0x80);
        case 2:
            return builder.deviceSize();  // answered under an explicit header
        case 3:
            return builder.unbindRequest("fuzz");  // awaits no answer
        default: {
            BLECommand command{in.take(in.byte()), false, true, std::nullopt, std::nullopt, 5.0};
            if (choice % 6 == 5) {
                command.expectedResponseHeader = in.byte();
                command.expectedResponseCommand = in.byte();
            }
            return command;
        }
    }
}

/// A notification that answers `command` whatever came before.
Bytes answerTo(const BLECommand& command) {
    const auto key = BLECommandQueueCoordinator::responseMatchKey(command);
    if (!key) return Bytes{0x00};
    return Bytes{key->header, 0x00, 0x02, 0xFF, key->command};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Cursor in{data, size};
    const BLECommand command = pickCommand(in);
    std::vector<Bytes> notifications;
    while (!in.atEnd()) notifications.push_back(in.take(in.byte()));
    const Bytes answer = answerTo(command);

    std::optional<Bytes> expected;
    if (command.expectsResponse) {
        for (const Bytes& notification : notifications) {
            if (BLECommandQueueCoordinator::matches(notification, command)) {
                expected = notification;
                break;
            }
        }
        if (!expected) expected = answer;
    }

    const auto queue = qzble::async::SerialQueue::make("fuzz.commands");
    std::weak_ptr<BLECommandQueueCoordinator> weakCoordinator;
    const auto coordinator = std::make_shared<BLECommandQueueCoordinator>(
        queue, BLECommandQueueCoordinator::kQuarantineNanoseconds,
        [&](const BLECommand&) {
            queue->async([weak = weakCoordinator, &notifications, &answer] {
                const auto self = weak.lock();
                if (!self) return;
                for (const Bytes& notification : notifications) self->handleNotification(notification);
                self->handleNotification(answer);
            });
        },
        [](qzble::QZBLELogLevel, const std::string&) {}, nullptr);
    weakCoordinator = coordinator;

    std::optional<Bytes> result;
    try {
        result = coordinator->execute(command);
    } catch (...) {
        std::abort();  // nothing here may fail: the command is answered and never cancelled
    }
    queue->sync([] {});  // the delivery job has run before the notifications go away
    if (result != expected) std::abort();
    return 0;
}
