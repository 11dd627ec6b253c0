#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// Voice recording. Its commands are not built yet; the session holds it so that hosts reach it in one place.
struct RecordService {
    explicit RecordService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

    std::shared_ptr<BLECommandExecutor> exec;
};

}  // namespace qzble
