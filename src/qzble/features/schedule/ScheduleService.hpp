#pragma once

#include <memory>

#include "qzble/features/schedule/QZScheduleEntry.hpp"
#include "qzble/link/BLECommand.hpp"

namespace qzble {

class BLECommandExecutor;

/// The device's schedule items. Each call sends one frame (extended command 0x36) and waits for
/// the device's answer, which it drops; it keeps no list of its own.
class ScheduleService {
  public:
    explicit ScheduleService(std::shared_ptr<BLECommandExecutor> executor);
    ScheduleService(const ScheduleService&) = delete;
    ScheduleService& operator=(const ScheduleService&) = delete;

    const std::shared_ptr<BLECommandExecutor>& executor() const { return executor_; }

    /// A content of more than 255 UTF-8 bytes fails with `vendorFailed` before anything is sent;
    /// otherwise the executor's error (time-out after 5 s included) passes unchanged.
    void create(const QZScheduleEntry& entry);
    void update(const QZScheduleEntry& entry);
    /// `delete` (a keyword here): sends the whole entry, content included.
    void deleteEntry(const QZScheduleEntry& entry);

    /// The frame of one operation on one entry.
    static BLECommand command(QZScheduleOperation operation, const QZScheduleEntry& entry);

  private:
    std::shared_ptr<BLECommandExecutor> executor_;
};

}  // namespace qzble
