/*
 * Defines the events that a send and a receive publish on their streams. Each event is a variant
 * of small cases, with `is` and `get_if` helpers for picking out one case. A send stream carries
 * progress fractions and then one failure or completion. A receive stream repeats header,
 * progress, and saved or failed cases for each file in turn.
 */
#pragma once

#include <exception>
#include <filesystem>
#include <variant>

#include "qzble/transfer/FileTransferWire.hpp"

namespace qzble {

/// What a send reports; its last event is always `Failed` or `Complete`.
struct FileTransferSendEvent {
    /// Fraction of blocks acknowledged, 0 < value <= 1.
    struct Progress {
        double value = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Failed {
        // Holds the thrown error itself, so a reader can rethrow it to learn its type.
        std::exception_ptr error;
        // Equal only when both point at the same exception object; two errors of the same kind
        // thrown separately compare unequal.
        friend bool operator==(const Failed& a, const Failed& b) { return a.error == b.error; }
    };
    struct Complete {
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    std::variant<Progress, Failed, Complete> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        // Null when the event holds another case, so it also serves as a test.
        return std::get_if<Case>(&value);
    }
    friend bool operator==(const FileTransferSendEvent&, const FileTransferSendEvent&) = default;
};

/// What a receive loop reports, file after file.
struct FileTransferReceiveEvent {
    struct HeaderReceived {
        FileTransferHeaderParser::ParsedFileHeader header;
        friend bool operator==(const HeaderReceived&, const HeaderReceived&) = default;
    };
    /// Fraction of the announced length received, 0...1.
    struct Progress {
        double value = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct FileSaved {
        // Where the received file was written.
        std::filesystem::path url;
        friend bool operator==(const FileSaved&, const FileSaved&) = default;
    };
    struct Failed {
        std::exception_ptr error;
        // Same identity comparison as the send side: equal only for the same exception object.
        friend bool operator==(const Failed& a, const Failed& b) { return a.error == b.error; }
    };
    std::variant<HeaderReceived, Progress, FileSaved, Failed> value;

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* get_if() const {
        return std::get_if<Case>(&value);
    }
    // Equal when both hold the same case and that case's fields compare equal.
    friend bool operator==(const FileTransferReceiveEvent&, const FileTransferReceiveEvent&) = default;
};

}  // namespace qzble
