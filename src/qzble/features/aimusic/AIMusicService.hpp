#pragma once

#include <memory>
#include <utility>

namespace qzble {

class BLECommandExecutor;

/// AI music. Its commands are not built yet; the session holds it so that hosts reach it in one place.
struct AIMusicService {
    explicit AIMusicService(std::shared_ptr<BLECommandExecutor> exec) : exec(std::move(exec)) {}

    std::shared_ptr<BLECommandExecutor> exec;
};

}  // namespace qzble
