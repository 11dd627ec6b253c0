/*
 * Converts the SiChe DFU target, mode and image-ID enumerations to and from their text names. Each
 * toString switch gives one fixed name per enumerator, and each FromString function passes parse
 * an array of every enumerator of that type. A name therefore parses back only when it matches a
 * toString result exactly, case included.
 */
#include "qzble/transfer/SicheDFUPackageInfo.hpp"

#include <array>

namespace qzble {

namespace {

// Linear search that compares each candidate's toString name with the text and returns the first
// match; an unknown or differently cased text, such as "NAND", gives nullopt.
template <class E, std::size_t N>
std::optional<E> parse(const std::array<E, N>& all, std::string_view text) {
    for (E value : all) {
        if (toString(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view toString(SicheDFUTarget value) {
    switch (value) {
        case SicheDFUTarget::nand:
            return "nand";
        case SicheDFUTarget::norExt:
            return "norExt";
        case SicheDFUTarget::nor:
            return "nor";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an
    // out-of-range byte; it prints as "nand", so parsing that name back gives nand rather than the
    // original value.
    return "nand";
}

std::optional<SicheDFUTarget> SicheDFUTargetFromString(std::string_view text) {
    // The array must list every enumerator: one left out could still be printed but would never
    // parse back.
    return parse(std::array{SicheDFUTarget::nand, SicheDFUTarget::norExt, SicheDFUTarget::nor}, text);
}

std::string_view toString(SicheDFUMode value) {
    switch (value) {
        case SicheDFUMode::normal:
            return "normal";
        case SicheDFUMode::force:
            return "force";
    }
    return "normal";
}

std::optional<SicheDFUMode> SicheDFUModeFromString(std::string_view text) {
    return parse(std::array{SicheDFUMode::normal, SicheDFUMode::force}, text);
}

std::string_view toString(SicheDFUImageFile::ImageID value) {
    using ID = SicheDFUImageFile::ImageID;
    switch (value) {
        case ID::ctrl:
            return "ctrl";
        case ID::hcpu:
            return "hcpu";
        case ID::font:
            return "font";
        case ID::res:
            return "res";
        case ID::tinyFont:
            return "tinyFont";
        case ID::ota:
            return "ota";
        case ID::ex:
            return "ex";
        case ID::lcpu:
            return "lcpu";
        case ID::norLcpuPatch:
            return "norLcpuPatch";
        case ID::nandLcpuPatch:
            return "nandLcpuPatch";
        case ID::dyn:
            return "dyn";
        case ID::music:
            return "music";
        case ID::nandRes:
            return "nandRes";
    }
    return "ctrl";
}

std::optional<SicheDFUImageFile::ImageID> SicheDFUImageIDFromString(std::string_view text) {
    using ID = SicheDFUImageFile::ImageID;
    // The same rule holds for all 13 image IDs.
    return parse(std::array{ID::ctrl, ID::hcpu, ID::font, ID::res, ID::tinyFont, ID::ota, ID::ex, ID::lcpu,
                            ID::norLcpuPatch, ID::nandLcpuPatch, ID::dyn, ID::music, ID::nandRes},
                 text);
}

}  // namespace qzble
