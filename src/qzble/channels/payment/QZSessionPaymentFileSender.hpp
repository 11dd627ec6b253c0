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

    /// Throws `vendorFailedMessage("payment file transport unavailable")` while no engine is
    /// attached. Sending through the engine is not built yet: with an engine it throws
    /// `unsupported`.
    void send(const QZFileTransSendRequest& request, const QZBLESessionID& sessionID);

    /// Removes the file; a failure is ignored.
    static void removeTemporaryFile(const std::filesystem::path& path) noexcept;

  private:
    mutable std::mutex lock_;
    std::shared_ptr<TransferEngine> transferEngine_;
};

}  // namespace qzble
