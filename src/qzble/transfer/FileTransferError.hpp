#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qzble {

/// Failures of the file-transfer block protocol. `what()` is the readable message.
class FileTransferError : public std::exception {
  public:
    enum class Kind : std::uint8_t {
        invalidMTU,
        invalidBlockSize,
        invalidFileNameUTF8Length,
        fileSaveFailed,
        notConnected,
        emptyFileData,
        headerCRCInvalid,
        fileCRCInvalid,
        headerResponseError,
        headerResponseCancel,
        dataResponseError,
        dataResponseCancel,
        dataResponseReceiveFailed,
        responseTimeout,
        sendInProgress,
        cancelled,
        /// Outgoing input the format cannot carry (description over 255 bytes, block over 65,535
        /// bytes, more than 65,536 blocks, a file of 4 GiB or more).
        formatLimitExceeded,
        /// An inbound header announced more bytes than the receiver accepts.
        fileTooLarge,
        /// A receive loop already runs on this service.
        receiveInProgress,
    };

    static FileTransferError invalidMTU(std::int64_t mtu) { return {Kind::invalidMTU, mtu, {}, nullptr}; }
    static FileTransferError invalidBlockSize(std::int64_t size) {
        return {Kind::invalidBlockSize, size, {}, nullptr};
    }
    static FileTransferError invalidFileNameUTF8Length(std::int64_t length) {
        return {Kind::invalidFileNameUTF8Length, length, {}, nullptr};
    }
    /// `error` is the file system's; its message is carried along.
    static FileTransferError fileSaveFailed(std::exception_ptr error);
    static FileTransferError notConnected() { return of(Kind::notConnected); }
    static FileTransferError emptyFileData() { return of(Kind::emptyFileData); }
    static FileTransferError headerCRCInvalid() { return of(Kind::headerCRCInvalid); }
    static FileTransferError fileCRCInvalid() { return of(Kind::fileCRCInvalid); }
    static FileTransferError headerResponseError() { return of(Kind::headerResponseError); }
    static FileTransferError headerResponseCancel() { return of(Kind::headerResponseCancel); }
    static FileTransferError dataResponseError() { return of(Kind::dataResponseError); }
    static FileTransferError dataResponseCancel() { return of(Kind::dataResponseCancel); }
    static FileTransferError dataResponseReceiveFailed() { return of(Kind::dataResponseReceiveFailed); }
    static FileTransferError responseTimeout() { return of(Kind::responseTimeout); }
    static FileTransferError sendInProgress() { return of(Kind::sendInProgress); }
    static FileTransferError cancelled() { return of(Kind::cancelled); }
    static FileTransferError formatLimitExceeded(std::string what) {
        return {Kind::formatLimitExceeded, 0, std::move(what), nullptr};
    }
    static FileTransferError fileTooLarge(std::int64_t announced) {
        return {Kind::fileTooLarge, announced, {}, nullptr};
    }
    static FileTransferError receiveInProgress() { return of(Kind::receiveInProgress); }

    Kind kind() const noexcept { return kind_; }
    /// The rejected MTU, block size, name length or announced length; 0 for the other cases.
    std::int64_t value() const noexcept { return value_; }
    /// The file system's error of `fileSaveFailed`.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    const char* what() const noexcept override { return message_.c_str(); }

    /// Same case and same number; the file system errors are compared by message.
    friend bool operator==(const FileTransferError& a, const FileTransferError& b) {
        return a.kind_ == b.kind_ && a.value_ == b.value_ && a.message_ == b.message_;
    }

  private:
    FileTransferError(Kind kind, std::int64_t value, std::string detail, std::exception_ptr underlying);
    static FileTransferError of(Kind kind) { return {kind, 0, {}, nullptr}; }

    Kind kind_;
    std::int64_t value_;
    std::exception_ptr underlying_;
    std::string message_;
};

}  // namespace qzble
