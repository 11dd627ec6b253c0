#pragma once

#include <cstdint>
#include <exception>

namespace qzble {

/// Failures of the file-transfer block protocol.
class FileTransferError : public std::exception {
  public:
    enum class Kind : std::uint8_t { notConnected };

    /// The session the service belongs to is no longer active.
    static FileTransferError notConnected() { return FileTransferError(Kind::notConnected); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "file transfer: session not connected"; }
    friend bool operator==(const FileTransferError& a, const FileTransferError& b) {
        return a.kind_ == b.kind_;
    }

  private:
    explicit FileTransferError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

}  // namespace qzble
