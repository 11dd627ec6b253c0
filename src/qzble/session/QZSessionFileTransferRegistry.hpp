#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace qzble {

class FileTransferService;

/// Every file-transfer service a session made, in order, so that its teardown can stop them all.
/// It only grows; any thread may register and copy.
class QZSessionFileTransferRegistry {
  public:
    void registerService(std::shared_ptr<FileTransferService> service) {
        std::lock_guard guard(lock_);
        storedServices_.push_back(std::move(service));
    }

    std::vector<std::shared_ptr<FileTransferService>> storedServices() const {
        std::lock_guard guard(lock_);
        return storedServices_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FileTransferService>> storedServices_;
};

}  // namespace qzble
