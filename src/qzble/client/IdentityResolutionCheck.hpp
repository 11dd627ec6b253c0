#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qzble/model/QZDeviceCategory.hpp"

namespace qzble {

class ClientSessionAccess;
class QZBLESession;

/// True for the four smart-glasses categories, the only devices the host's identity resolver
/// sees; audio glasses and every other category, or none, answer false.
bool isSmartGlassesCategory(std::optional<QZDeviceCategory> category);

/// The check of the connect's identity step: the session's category as it resolves at this very
/// moment (the current device information is read anew at each call; nothing is kept).
bool isSmartGlassesSession(const ClientSessionAccess& access, const std::shared_ptr<QZBLESession>& session);

/// What the identity step does after the handshake.
enum class IdentityResolutionStep {
    /// No resolver configured: go on, log nothing.
    notConfigured,
    /// Hand the session to the resolver and wait for it.
    resolve,
    /// Go on without the resolver, logging `identityResolutionSkippedLine`.
    skip,
};

IdentityResolutionStep identityResolutionStep(bool resolverConfigured,
                                              std::optional<QZDeviceCategory> category);

/// The debug line of a skipped resolution (it carries no connection fields):
/// "device identity resolution skipped category=Optional(QZBLECore.QZDeviceCategory.watch)", or
/// "...category=nil" without a category.
std::string identityResolutionSkippedLine(std::optional<QZDeviceCategory> category);

}  // namespace qzble
