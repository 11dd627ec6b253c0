/*
 * Static builders of the 7-byte call-translation control frames. Each public call reduces to
 * frame() with one of two sub IDs and an enable flag, and no state is kept.
 */
#pragma once

#include <cstdint>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// The four call-translation control frames (extended command 0x42), each 7 bytes. Offered to
/// hosts; the call-translation service writes the same bytes itself.
struct CallTranslationCommandBuilder {
    static constexpr std::uint8_t frameHead = 0xEA;
    static constexpr std::uint8_t commandId = 0x42;
    static constexpr std::uint8_t translationControlSubId = 0x01;
    static constexpr std::uint8_t audioChannelControlSubId = 0x02;
    static constexpr std::uint8_t controlEnable = 0x01;
    static constexpr std::uint8_t controlDisable = 0x00;

    static Bytes openTranslation() { return translationControl(true); }
    static Bytes closeTranslation() { return translationControl(false); }
    static Bytes translationControl(bool enable) { return frame(translationControlSubId, enable); }
    static Bytes openAudioChannel() { return audioChannelControl(true); }
    static Bytes closeAudioChannel() { return audioChannelControl(false); }
    static Bytes audioChannelControl(bool enable) { return frame(audioChannelControlSubId, enable); }

  private:
    static Bytes frame(std::uint8_t subId, bool enable) {
        // For example, openTranslation() is EA 00 04 00 42 01 01 and closeAudioChannel() is EA 00
        // 04 00 42 02 00.
        return {frameHead, 0x00, 0x04, 0x00, commandId, subId, enable ? controlEnable : controlDisable};
    }
};

}  // namespace qzble
