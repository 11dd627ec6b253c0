#pragma once

#include "qzble/link/CallTranslationGATTProfile.hpp"

namespace qzble {

/// A link that can open the call-translation audio channel of its device.
class CallTranslationAudioChannelPreparing {
  public:
    virtual ~CallTranslationAudioChannelPreparing() = default;

    /// Returns once the profile's service is discovered and its notify characteristic delivers
    /// notifications; throws when the channel cannot be prepared.
    virtual void prepareCallTranslationAudioChannel(const CallTranslationGATTProfile& profile) = 0;
};

}  // namespace qzble
