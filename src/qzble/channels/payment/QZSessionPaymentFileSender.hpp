#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "qzble/model/QZBLESessionID.hpp"

namespace qzble {

class TransferEngine;
struct QZFileTransSendRequest;

/// Sends outgoing payment files through the session's transfer engine, which the session
/// attaches once it exists.
class QZSessionPaymentFileSender {
  public:
    /// Replaces the attached engine.
    void attach(std::shared_ptr<TransferEngine> transferEngine);
    std::shared_ptr<TransferEngine> transferEngine() const;

    /// Writes the payload to a private temporary file, sends it as a generic file on the
    /// `fileTrans` route and removes the file on every way out. Throws "payment file transport
    /// unavailable" while no engine is attached (nothing written), the file system's error, the
    /// transfer's error, "payment file transfer failed" for a failure without one, or "payment
    /// file transfer ended without completion".
    void send(const QZFileTransSendRequest& request, const QZBLESessionID& sessionID);

    /// Removes the file; a failure is ignored.
    static void removeTemporaryFile(const std::filesystem::path& path) noexcept;

  private:
    mutable std::mutex lock_;
    std::shared_ptr<TransferEngine> transferEngine_;
};

}  // namespace qzble
