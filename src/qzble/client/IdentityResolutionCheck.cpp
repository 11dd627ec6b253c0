/*
 * Decides whether the connect's identity step hands a session to the resolver, and builds the
 * debug line logged when it does not. Only four categories count as smart glasses, so the step
 * resolves only when a resolver is configured and the category is one of them. The session check
 * reads the category through the access object at the moment of the call. caseName spells a
 * category the way the skipped line prints it.
 */
#include "qzble/client/IdentityResolutionCheck.hpp"

#include <string_view>

#include "qzble/client/ClientSessionAccess.hpp"

namespace qzble {

namespace {

// Each case is spelled exactly as its enumerator, so a ring yields "...QZDeviceCategory.ring)" in
// the skipped line.
std::string_view caseName(QZDeviceCategory category) {
    switch (category) {
        case QZDeviceCategory::watch:
            return "watch";
        case QZDeviceCategory::speaker:
            return "speaker";
        case QZDeviceCategory::bluetoothAssistant:
            return "bluetoothAssistant";
        case QZDeviceCategory::ring:
            return "ring";
        case QZDeviceCategory::smartGlasses:
            return "smartGlasses";
        case QZDeviceCategory::tmxSmartGlasses:
            return "tmxSmartGlasses";
        case QZDeviceCategory::gzSmartGlasses:
            return "gzSmartGlasses";
        case QZDeviceCategory::npSmartGlasses:
            return "npSmartGlasses";
        case QZDeviceCategory::audioGlasses:
            return "audioGlasses";
        case QZDeviceCategory::smartPowerBank:
            return "smartPowerBank";
        case QZDeviceCategory::reserved:
            return "reserved";
        case QZDeviceCategory::phoneCase:
            return "phoneCase";
        case QZDeviceCategory::earbudsCase:
            return "earbudsCase";
        case QZDeviceCategory::screenPhoneCase:
            return "screenPhoneCase";
        case QZDeviceCategory::headphones:
            return "headphones";
        case QZDeviceCategory::tws:
            return "tws";
        case QZDeviceCategory::unknown:
            return "unknown";
    }
    // Reached for any value the switch does not name, so the line still ends with a case name.
    return "unknown";
}

}  // namespace

bool isSmartGlassesCategory(std::optional<QZDeviceCategory> category) {
    // No category counts as not glasses; audioGlasses and every other case fall to the default
    // below.
    if (!category) return false;
    switch (*category) {
        case QZDeviceCategory::smartGlasses:
        case QZDeviceCategory::tmxSmartGlasses:
        case QZDeviceCategory::gzSmartGlasses:
        case QZDeviceCategory::npSmartGlasses:
            return true;
        default:
            return false;
    }
}

bool isSmartGlassesSession(const ClientSessionAccess& access, const std::shared_ptr<QZBLESession>& session) {
    return isSmartGlassesCategory(access.deviceCategory(session));
}

IdentityResolutionStep identityResolutionStep(bool resolverConfigured,
                                              std::optional<QZDeviceCategory> category) {
    // The resolver check comes first, so without a resolver even a glasses category gives
    // notConfigured and nothing is logged.
    if (!resolverConfigured) return IdentityResolutionStep::notConfigured;
    return isSmartGlassesCategory(category) ? IdentityResolutionStep::resolve : IdentityResolutionStep::skip;
}

std::string identityResolutionSkippedLine(std::optional<QZDeviceCategory> category) {
    std::string line = "device identity resolution skipped category=";
    // Without a category the wrapper is omitted, giving "...skipped category=nil".
    if (!category) return line + "nil";
    line += "Optional(QZBLECore.QZDeviceCategory.";
    line += caseName(*category);
    line += ")";
    return line;
}

}  // namespace qzble
