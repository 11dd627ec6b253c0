#pragma once

#include <memory>

namespace qzble {

class FileTransChannelLease;

/// Holds the file-trans channel open for the host. Dropping it without `close` keeps the channel
/// lease.
class QZFileTransSessionLease {
  public:
    explicit QZFileTransSessionLease(std::shared_ptr<FileTransChannelLease> lease)
        : lease_(std::move(lease)) {}

    /// Releases the channel lease the first time; later calls do nothing. Never throws.
    void close(bool disableTransport);

    const std::shared_ptr<FileTransChannelLease>& lease() const { return lease_; }

  private:
    std::shared_ptr<FileTransChannelLease> lease_;
};

}  // namespace qzble
