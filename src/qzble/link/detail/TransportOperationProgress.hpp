#pragma once

namespace qzble::detail {

/// Where one connect operation stands in the transport, and whether its caller still waits. The
/// only record of "this connection ended": every end goes through `end()`, which says yes once.
/// Each move returns whether it happened; a move from the wrong stage changes nothing. Confined to
/// the transport's queue; no lock.
class TransportOperationProgress {
  public:
    enum class Stage {
        /// The caller waits for the central to become usable; nothing of the connection exists.
        awaitingPower,
        /// The connection exists: admission, a drain of an older link, or the platform connect.
        connecting,
        /// Restarted on a fresh central that has not reported powered on yet.
        awaitingCentral,
        /// The link is up; the peripheral session prepares the command channel.
        preparing,
        /// The session was handed to the caller.
        ready,
        /// The connection ended, or the attempt failed before it began.
        ended,
    };

    /// What a drain that outlived the connect time-out leads to.
    enum class StalledDrain {
        /// Give the residual link up with the central and start over once on a fresh one.
        restartOnFreshCentral,
        /// Fail the attempt and leave the peripheral marked until the transport is idle.
        giveUp,
    };

    Stage stage() const { return stage_; }
    bool isEnded() const { return stage_ == Stage::ended; }
    /// The connection began and has not ended.
    bool isLive() const { return stage_ != Stage::awaitingPower && stage_ != Stage::ended; }
    /// The connect call has not returned yet.
    bool isCallerWaiting() const { return callerWaiting_; }
    bool hasRestartedOnFreshCentral() const { return restartedOnFreshCentral_; }
    /// Nothing needs the record any more: the caller returned and the connection ended.
    bool isDisposable() const { return !callerWaiting_ && stage_ == Stage::ended; }

    /// The central is usable and the connection begins.
    bool begin() { return move(Stage::awaitingPower, Stage::connecting); }
    /// The drain stalled and the connect starts over on a fresh central; allowed once.
    bool awaitFreshCentral() {
        if (restartedOnFreshCentral_ || !move(Stage::connecting, Stage::awaitingCentral)) return false;
        restartedOnFreshCentral_ = true;
        return true;
    }
    /// The fresh central is powered on and the peripheral found there.
    bool freshCentralReady() { return move(Stage::awaitingCentral, Stage::connecting); }
    /// The link came up: the session is prepared once, whatever the platform reports again.
    bool startPreparing() { return move(Stage::connecting, Stage::preparing); }
    /// The prepared session goes to the caller.
    bool deliver() { return move(Stage::preparing, Stage::ready); }
    /// The connection (or the attempt before it) ends; true only the first time.
    bool end() {
        if (stage_ == Stage::ended) return false;
        stage_ = Stage::ended;
        return true;
    }
    /// The connect call returned, with a session or an error.
    void callerReturned() { callerWaiting_ = false; }

    /// The verdict on a drain that did not end within the connect time-out.
    StalledDrain stalledDrain(bool otherCentralActivity) const {
        return restartedOnFreshCentral_ || otherCentralActivity ? StalledDrain::giveUp
                                                                : StalledDrain::restartOnFreshCentral;
    }

  private:
    bool move(Stage from, Stage to) {
        if (stage_ != from) return false;
        stage_ = to;
        return true;
    }

    Stage stage_ = Stage::awaitingPower;
    bool callerWaiting_ = true;
    bool restartedOnFreshCentral_ = false;
};

}  // namespace qzble::detail
