/*
 * Defines HealthSyncData's copy, move and destructor members out of line, along with equality.
 * Equality compares only the variant, so it needs the same case with equal fields.
 */
#include "qzble/model/HealthSyncData.hpp"

namespace qzble {

HealthSyncData::HealthSyncData(const HealthSyncData&) = default;
HealthSyncData::HealthSyncData(HealthSyncData&&) noexcept = default;
HealthSyncData& HealthSyncData::operator=(const HealthSyncData&) = default;
HealthSyncData& HealthSyncData::operator=(HealthSyncData&&) noexcept = default;
HealthSyncData::~HealthSyncData() = default;

bool operator==(const HealthSyncData& lhs, const HealthSyncData& rhs) {
    return lhs.value == rhs.value;
}

}  // namespace qzble
