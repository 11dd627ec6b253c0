/*
 * Holds one process-wide phone model name behind a mutex, so a test can replace it while other
 * threads read it.
 */
#include "qzble/platform/device/PhoneModel.hpp"

#include <mutex>
#include <utility>

namespace qzble::platform {

namespace {
// Function-local statics are built on first use, whatever the order of static initialization.
std::mutex& modelLock() {
    static std::mutex lock;
    return lock;
}
std::string& modelName() {
    static std::string name = "Simulated Phone";
    return name;
}
}  // namespace

std::string phoneModelName() {
    std::lock_guard guard(modelLock());
    return modelName();
}

void setSimulatedPhoneModelName(std::string name) {
    std::lock_guard guard(modelLock());
    modelName() = std::move(name);
}

}  // namespace qzble::platform
