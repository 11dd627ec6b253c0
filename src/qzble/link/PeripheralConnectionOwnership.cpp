/*
 * Tracks which connect operation owns one peripheral, through the phases Idle, Active and
 * Draining, plus at most one pending operation waiting for a drain to end. `admit` places a new
 * operation, and `routeTerminal` consumes the platform's end-of-link report and hands ownership
 * on. `cancelPending` drops a waiting operation, and `abandon` releases one in whatever role it
 * holds. Every entry into Draining resets `drainCancellationIssued`.
 */
#include "qzble/link/PeripheralConnectionOwnership.hpp"

namespace qzble {

std::pair<PeripheralConnectionOwnership::Admission, std::optional<UUID>> PeripheralConnectionOwnership::admit(
    const UUID& operationID, std::int64_t peripheralState) {
    // Whatever operation was pending before this call is returned, so the caller learns which
    // waiting operation an admission replaced.
    const std::optional<UUID> displaced = pendingOperationID;
    // An Active owner is moved to Draining under its own ID, and the newcomer waits as pending.
    if (const auto* active = phase.get_if<Phase::Active>()) {
        const UUID owner = active->operationID;
        phase.value = Phase::Draining{owner};
        pendingOperationID = operationID;
        drainCancellationIssued = false;
        return {Admission{Admission::Drain{owner}}, displaced};
    }
    // While already draining, the newcomer just takes the pending slot; no new drain starts.
    if (phase.is<Phase::Draining>()) {
        pendingOperationID = operationID;
        return {Admission{Admission::AwaitDrain{}}, displaced};
    }
    // Idle: a disconnected or connected peripheral can be taken at once; one that is still
    // connecting or disconnecting (or in a state we do not know) must drain first.
    constexpr std::int64_t kDisconnected = 0;
    constexpr std::int64_t kConnected = 2;
    if (peripheralState == kDisconnected || peripheralState == kConnected) {
        phase.value = Phase::Active{operationID};
        pendingOperationID.reset();
        return {Admission{Admission::Activate{std::nullopt}}, displaced};
    }
    // Draining with no owner: only a terminal report from the platform ends this phase.
    phase.value = Phase::Draining{std::nullopt};
    pendingOperationID = operationID;
    drainCancellationIssued = false;
    return {Admission{Admission::Drain{std::nullopt}}, displaced};
}

PeripheralConnectionOwnership::TerminalRoute PeripheralConnectionOwnership::routeTerminal() {
    if (const auto* active = phase.get_if<Phase::Active>()) {
        const UUID owner = active->operationID;
        phase.value = Phase::Idle{};
        return TerminalRoute{TerminalRoute::Active{owner}};
    }
    if (const auto* draining = phase.get_if<Phase::Draining>()) {
        const std::optional<UUID> owner = draining->owner;
        // For example, Draining{A} with B pending becomes Active{B} and returns Drained{A, B}.
        // With nothing pending it becomes Idle and returns Drained{A, nullopt}.
        const std::optional<UUID> pending = std::exchange(pendingOperationID, std::nullopt);
        drainCancellationIssued = false;
        if (pending) {
            phase.value = Phase::Active{*pending};
        } else {
            phase.value = Phase::Idle{};
        }
        return TerminalRoute{TerminalRoute::Drained{owner, pending}};
    }
    // In Idle the report is ignored and the phase stays as it is.
    return TerminalRoute{TerminalRoute::Ignored{}};
}

bool PeripheralConnectionOwnership::cancelPending(const UUID& operationID) {
    if (!phase.is<Phase::Draining>() || pendingOperationID != operationID) return false;
    pendingOperationID.reset();
    drainCancellationIssued = false;
    return true;
}

PeripheralConnectionOwnership::AbandonOutcome PeripheralConnectionOwnership::abandon(
    const UUID& operationID) {
    // The pending slot is checked first. Clearing it leaves the phase, and any drain in progress,
    // unchanged.
    if (pendingOperationID == operationID) {
        pendingOperationID.reset();
        return AbandonOutcome::pendingCleared;
    }
    // The Active owner is moved to Draining under its own ID, and the caller must then drain the
    // link.
    if (const auto* active = phase.get_if<Phase::Active>(); active && active->operationID == operationID) {
        phase.value = Phase::Draining{operationID};
        drainCancellationIssued = false;
        return AbandonOutcome::nowDraining;
    }
    // An owner that is already draining needs nothing more; the phase is unchanged.
    if (const auto* draining = phase.get_if<Phase::Draining>(); draining && draining->owner == operationID) {
        return AbandonOutcome::alreadyDraining;
    }
    return AbandonOutcome::notInvolved;
}

}  // namespace qzble
