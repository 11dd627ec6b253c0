#include "qzble/services/settings/QZUserProfile.hpp"

#include <ctime>
#include <tuple>

namespace qzble {

std::int64_t QZUserProfile::resolvedAge() const {
    return resolvedAge(std::chrono::system_clock::now());
}

std::int64_t QZUserProfile::resolvedAge(std::chrono::system_clock::time_point now) const {
    if (birthdaySeconds < 1) return age;
    const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (nowSeconds < birthdaySeconds) return 0;

    // Whole calendar years in local time: the year difference, less one when the anniversary
    // has not been reached yet this year.
    const std::time_t birth = static_cast<std::time_t>(birthdaySeconds);
    const std::time_t current = static_cast<std::time_t>(nowSeconds);
    std::tm b{};
    std::tm n{};
    if (localtime_r(&birth, &b) == nullptr || localtime_r(&current, &n) == nullptr) return 0;
    std::int64_t years = static_cast<std::int64_t>(n.tm_year) - b.tm_year;
    const auto birthInYear = std::tie(b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
    const auto nowInYear = std::tie(n.tm_mon, n.tm_mday, n.tm_hour, n.tm_min, n.tm_sec);
    if (nowInYear < birthInYear) --years;
    return years < 0 ? 0 : years;
}

}  // namespace qzble
