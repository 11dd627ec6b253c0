/*
 * Gives the client's stores a ClientSessionAccess whose sessions are opaque handles backed by
 * Record entries, kept in a map keyed by the handle's raw pointer. make builds a Record and a
 * handle that shares the Record's ownership, so the handle can only be compared, stored and looked
 * up. The accessor overrides read a copy of the Record, while deactivateConnection and disconnect
 * bump that session's counters and append to one call log shared by every session. A single mutex
 * guards both the map and the log.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzble/client/ClientSessionAccess.hpp"

namespace qzble::test {

/// Stand-in sessions for the client's bookkeeping. A session here is an opaque handle: the
/// stores only hold and compare `std::shared_ptr<QZBLESession>` and reach its members through
/// `ClientSessionAccess`, so the handle points at a record the fake keeps and is never
/// dereferenced as a session.
class FakeSessions : public ClientSessionAccess {
  public:
    // Per-session data; deactivations and disconnects count the calls made through this access and
    // start at zero.
    struct Record {
        QZBLESessionID sessionID;
        UUID peripheralID;
        std::optional<QZDeviceCategory> category;
        int deactivations = 0;
        int disconnects = 0;
    };

    // Each call makes a new Record, even for a session ID already used, so several handles may
    // share one ID and are told apart only by pointer.
    std::shared_ptr<QZBLESession> make(const std::string& sessionID, UUID peripheralID = UUID::random(),
                                       std::optional<QZDeviceCategory> category = std::nullopt) {
        auto record = std::make_shared<Record>(Record{QZBLESessionID(sessionID), peripheralID, category});
        // Aliasing constructor: the handle uses the Record's control block, so any copy of the
        // handle keeps the Record alive, and its raw pointer is the key into records_.
        std::shared_ptr<QZBLESession> handle(record, reinterpret_cast<QZBLESession*>(record.get()));
        std::lock_guard lock(mutex_);
        records_[handle.get()] = record;
        return handle;
    }

    // Returns a copy taken under the lock; at() throws std::out_of_range for a handle this fake
    // did not make.
    Record snapshot(const std::shared_ptr<QZBLESession>& session) const {
        std::lock_guard lock(mutex_);
        return *records_.at(session.get());
    }

    void setCategory(const std::shared_ptr<QZBLESession>& session, std::optional<QZDeviceCategory> category) {
        std::lock_guard lock(mutex_);
        records_.at(session.get())->category = category;
    }

    /// Order of disconnect and deactivate calls, as "disconnect:<id>" / "deactivate:<id>".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Goes through snapshot, which takes the lock itself, so these overrides must not lock first:
    // the std::mutex is not recursive.
    QZBLESessionID sessionID(const std::shared_ptr<QZBLESession>& session) const override {
        return snapshot(session).sessionID;
    }
    UUID peripheralID(const std::shared_ptr<QZBLESession>& session) const override {
        return snapshot(session).peripheralID;
    }
    // Allowed in a const method because the Record is reached through a shared_ptr in the map and
    // calls_ is mutable.
    void deactivateConnection(const std::shared_ptr<QZBLESession>& session) const override {
        std::lock_guard lock(mutex_);
        auto& record = *records_.at(session.get());
        ++record.deactivations;
        calls_.push_back("deactivate:" + record.sessionID.rawValue());
    }
    void disconnect(const std::shared_ptr<QZBLESession>& session) const override {
        std::lock_guard lock(mutex_);
        auto& record = *records_.at(session.get());
        ++record.disconnects;
        calls_.push_back("disconnect:" + record.sessionID.rawValue());
    }
    std::optional<QZDeviceCategory> deviceCategory(
        const std::shared_ptr<QZBLESession>& session) const override {
        return snapshot(session).category;
    }

  private:
    mutable std::mutex mutex_;
    // Entries are never erased, so every handle made here stays valid for lookups until the fake
    // is destroyed.
    std::unordered_map<const QZBLESession*, std::shared_ptr<Record>> records_;
    mutable std::vector<std::string> calls_;
};

}  // namespace qzble::test
