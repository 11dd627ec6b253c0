#pragma once

#include <cstdint>
#include <string>

#include "qzble/support/Bytes.hpp"

namespace qzble {

/// One outgoing payment file, as the payment transport hands it to the session's sender.
struct QZFileTransSendRequest {
    std::uint8_t type = 0;
    std::string name;
    std::string description;
    Bytes payload;
    friend bool operator==(const QZFileTransSendRequest&, const QZFileTransSendRequest&) = default;
};

}  // namespace qzble
