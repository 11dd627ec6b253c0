/*
 * Turns each failure kind of the block protocol into a fixed message, adding a detail text or a
 * number for the few kinds that carry one. The error objects get that message once, when they are
 * built. A save failure also keeps the exception that caused it, next to a description of that
 * exception.
 */
#include "qzble/transfer/FileTransferError.hpp"

#include <utility>

#include "qzble/support/ErrorText.hpp"

namespace qzble {

namespace {

// Only `fileSaveFailed` and `formatLimitExceeded` use `detail`, and only `fileTooLarge` uses
// `value`. For example, a value of 20000000 gives "announced file length 20000000 exceeds the
// receive limit".
std::string messageOf(FileTransferError::Kind kind, std::int64_t value, const std::string& detail) {
    using Kind = FileTransferError::Kind;
    switch (kind) {
        case Kind::invalidMTU:
            return "mtu must be > 9";
        case Kind::invalidBlockSize:
            return "blockSize must be > 0";
        case Kind::invalidFileNameUTF8Length:
            return "remote file name must be between 1 and 255 UTF-8 bytes";
        case Kind::fileSaveFailed:
            return "file save failed: " + detail;
        case Kind::notConnected:
            return "not connected";
        case Kind::emptyFileData:
            return "empty file data";
        case Kind::headerCRCInvalid:
            return "file header CRC invalid";
        case Kind::fileCRCInvalid:
            return "file CRC invalid";
        case Kind::headerResponseError:
            return "file header rejected by device";
        case Kind::headerResponseCancel:
            return "file header cancelled by device";
        case Kind::dataResponseError:
            return "file data rejected by device";
        case Kind::dataResponseCancel:
            return "file data cancelled by device";
        case Kind::dataResponseReceiveFailed:
            return "device reported file receive failed";
        case Kind::responseTimeout:
            return "file transfer response timeout";
        case Kind::sendInProgress:
            return "file transfer send already in progress";
        case Kind::cancelled:
            return "file transfer cancelled";
        case Kind::formatLimitExceeded:
            return "file transfer input exceeds the block protocol: " + detail;
        case Kind::fileTooLarge:
            return "announced file length " + std::to_string(value) + " exceeds the receive limit";
        case Kind::receiveInProgress:
            return "file transfer receive already in progress";
    }
    // Reached only for a value outside the listed kinds, which then gets an empty message.
    return {};
}

}  // namespace

// `detail` only feeds the message and is not kept; `underlying` is stored as given.
FileTransferError::FileTransferError(Kind kind, std::int64_t value, std::string detail,
                                     std::exception_ptr underlying)
    : kind_(kind),
      value_(value),
      underlying_(std::move(underlying)),
      message_(messageOf(kind, value, detail)) {}

FileTransferError FileTransferError::fileSaveFailed(std::exception_ptr error) {
    // The description is taken on its own line, before `error` is moved into the result, so it
    // reads a pointer that still holds the exception.
    auto detail = describeError(error);
    return {Kind::fileSaveFailed, 0, std::move(detail), std::move(error)};
}

}  // namespace qzble
