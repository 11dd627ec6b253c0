#pragma once

#include <cstdint>

namespace qzble {

/// A storage area of the device whose free memory can be asked for.
enum class QZAvailableMemoryResource : std::uint8_t {
    dial,
    app,
    music,
    ebook,
    barrage,
    gallery,
    ring,
    aiAlbum
};

}  // namespace qzble
