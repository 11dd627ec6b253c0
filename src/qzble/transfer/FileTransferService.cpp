/*
 * Runs the block protocol over one connection. `send` checks its inputs, then starts a task that
 * writes the header packets and awaits the header answer, then writes each block's packets and
 * awaits that block's answer, reporting progress on the send stream. `startReceiving` starts a
 * task that reads the router's inbound queue, rebuilds the header and blocks, answers the device
 * and saves each complete file. Both tasks hold the service weakly, and `lock_` guards the
 * executor and the task handles. A generation counter for each kind of task lets a cancelled task
 * finish without disturbing a newer one. `prepare` must run first, because until then there is no
 * executor to write through.
 */
#include "qzble/transfer/FileTransferService.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "qzble/async/Cancellation.hpp"
#include "qzble/async/Clock.hpp"
#include "qzble/async/Sleep.hpp"
#include "qzble/link/BLECommandExecutor.hpp"
#include "qzble/model/QZBLEError.hpp"
#include "qzble/model/detail/DetachedError.hpp"
#include "qzble/support/PrivateFiles.hpp"
#include "qzble/support/TimeZone.hpp"
#include "qzble/transfer/FileTransferError.hpp"
#include "qzble/transfer/FileTransferPacketRouter.hpp"

namespace qzble {

namespace fs = std::filesystem;

namespace {

// How often a wait wakes to check that the session is still active, in nanoseconds (20 ms).
constexpr std::uint64_t kSessionWatchNanoseconds = 20'000'000;
// Bytes before the data in a block's first packet: type, block number, packet index, block length
// and two bytes this code does not read. Continuation packets carry only the first 5.
constexpr std::size_t kFirstPrefix = 9;
// The largest block count, because block numbers go out as 16 bits.
constexpr std::size_t kMaxBlocks = 0x10000;

using SendEvents = async::AsyncStream<FileTransferSendEvent>::Continuation;
using ReceiveEvents = async::AsyncStream<FileTransferReceiveEvent>::Continuation;

/// The error being handled, copied into an exception object of its own, so that the one this
/// thread releases when its handler ends is never shared with the reader of the events.
std::exception_ptr detachedError() {
    // Must be called inside a catch handler, because it rethrows the current exception to sort it.
    // A `FileTransferError` is copied by value; anything else goes through `detachedCurrentError`.
    try {
        throw;
    } catch (const FileTransferError& e) {
        return std::make_exception_ptr(e);
    } catch (...) {
        return detachedCurrentError();
    }
}

// Ends a send stream, with the given failure as its last event.
void sendFailed(const SendEvents& events, std::exception_ptr error) {
    events.yield({FileTransferSendEvent::Failed{std::move(error)}});
    events.finish();
}

template <class E>
void sendFailed(const SendEvents& events, E error) {
    sendFailed(events, std::make_exception_ptr(std::move(error)));
}

// Returns the uptime in nanoseconds `seconds` from now, capped at UINT64_MAX. Zero, negative or
// NaN seconds give the current time, so a wait makes only one pass. For example, 5 s from an
// uptime of 1e9 ns gives 6e9 ns.
std::uint64_t deadlineAfter(double seconds) {
    const std::uint64_t now = async::uptimeNanoseconds();
    if (!(seconds > 0)) return now;
    const std::uint64_t span = async::nanosecondsFromSeconds(seconds);
    return span > UINT64_MAX - now ? UINT64_MAX : now + span;
}

/// Waits for the first response that `match` accepts, the end of the queue (nothing), the
/// time-out, the session's end (checked every 20 ms) or the task's cancellation, whichever comes
/// first. The queue stays usable for the next wait.
template <class Match>
auto waitForResponse(detail::FrameMailbox& responses, double timeout, const std::function<bool()>& isActive,
                     Match match) -> decltype(match(ByteView{})) {
    // Computed once, so frames that don't match do not extend the wait.
    const std::uint64_t deadline = deadlineAfter(timeout);
    while (true) {
        if (!isActive()) throw FileTransferError::notConnected();
        const std::uint64_t now = async::uptimeNanoseconds();
        // Capped like the deadline so the sum cannot wrap around.
        const std::uint64_t watch =
            now > UINT64_MAX - kSessionWatchNanoseconds ? UINT64_MAX : now + kSessionWatchNanoseconds;
        // Sleeps no later than the deadline and no longer than 20 ms, so an ended session is
        // noticed within about one watch period.
        auto received = responses.receive(std::min(deadline, watch));
        switch (received.outcome) {
            case detail::FrameMailbox::Outcome::frame:
                // Frames shorter than 4 bytes, and frames that `match` rejects, are taken off the
                // queue and dropped.
                if (received.frame.size() >= 4) {
                    if (auto result = match(received.frame)) return result;
                }
                break;
            case detail::FrameMailbox::Outcome::ended:
                // An ended queue returns no response instead of throwing; each caller decides what
                // that means.
                return std::nullopt;
            case detail::FrameMailbox::Outcome::timedOut:
                break;
        }
        // Checked after every wakeup, including one that brought a rejected frame, so a stream of
        // unwanted frames still times out.
        if (async::uptimeNanoseconds() >= deadline) throw FileTransferError::responseTimeout();
    }
}

/// Ends a send routine early with an event of its own choosing (as opposed to failing it).
struct EndedEarly {};

}  // namespace

// The send's inputs, held in shared ownership so the task keeps the file data alive after `send`
// returns.
struct FileTransferService::SendArguments {
    std::uint8_t fileType;
    std::string fileName;
    std::string fileDesc;
    Bytes fileData;
    std::int64_t blockSize;
    std::int64_t mtu;
};

// The router is created here, so it sorts frames as soon as the service exists. Its inbound queue
// buffers nothing until a receive loop turns it on.
FileTransferService::FileTransferService(
    ConnectionToken connectionToken, std::shared_ptr<BLECommandExecutor> executor,
    async::AsyncStream<Bytes> rawStream, SessionFeatureConfiguration featureConfiguration,
    IsSessionActive isSessionActive, double receiveTimeout, double packageSendInterval,
    FileTransferChecksumAlgorithm checksumAlgorithm, ReceiveLimits receiveLimits)
    : connectionToken_(std::move(connectionToken)),
      boundExecutor_(std::move(executor)),
      packetRouter_(std::make_shared<FileTransferPacketRouter>(std::move(rawStream))),
      featureConfiguration_(featureConfiguration),
      isSessionActive_(std::move(isSessionActive)),
      receiveTimeout_(receiveTimeout),
      packageSendInterval_(packageSendInterval),
      checksumAlgorithm_(checksumAlgorithm),
      receiveLimits_(std::move(receiveLimits)) {}

FileTransferService::~FileTransferService() {
    // The tasks hold the service weakly; stopping them here keeps them from outliving it by much.
    if (activeSendTask_) activeSendTask_->cancel();
    if (receiveTask_) receiveTask_->cancel();
}

bool FileTransferService::isActive() const {
    // False when no session callback was given.
    return isSessionActive_ && isSessionActive_(connectionToken_);
}

void FileTransferService::prepare() {
    // `executor_` is set only after both checks pass. `send` tasks and receive answers read
    // `executor_`, so before this call they have nothing to write through.
    if (!featureConfiguration_.fileTransferEnabled) throw QZBLEError::unsupported();
    if (!isActive()) throw FileTransferError::notConnected();
    std::lock_guard guard(lock_);
    executor_ = boundExecutor_;
}

std::shared_ptr<BLECommandExecutor> FileTransferService::executor() const {
    std::lock_guard guard(lock_);
    return executor_;
}

bool FileTransferService::isSending() const {
    std::lock_guard guard(lock_);
    return activeSendTask_.has_value();
}

async::AsyncStream<FileTransferSendEvent> FileTransferService::send(std::uint8_t fileType,
                                                                    const std::string& fileName,
                                                                    const std::string& fileDesc,
                                                                    Bytes fileData, std::int64_t blockSize,
                                                                    std::int64_t mtu) {
    auto [stream, events] = async::AsyncStream<FileTransferSendEvent>::makeStream();
    // These checks run before `lock_` is taken and, like every refusal below, are reported on the
    // stream instead of thrown.
    if (!featureConfiguration_.fileTransferEnabled) {
        sendFailed(events, QZBLEError::unsupported());
        return std::move(stream);
    }
    if (!isActive()) {
        sendFailed(events, FileTransferError::notConnected());
        return std::move(stream);
    }
    if (fileData.empty()) {
        sendFailed(events, FileTransferError::emptyFileData());
        return std::move(stream);
    }

    // The in-progress check and the claiming of `activeSendTask_` below happen under one lock, so
    // two concurrent calls cannot both start a send.
    std::lock_guard guard(lock_);
    std::optional<FileTransferError> refusal;
    // Only the first refusal that applies is reported, in this order: a running send, an mtu below
    // 10, a block size below 1, then a file name that is empty or longer than 255 bytes.
    if (activeSendTask_) {
        refusal = FileTransferError::sendInProgress();
    } else if (mtu < 10) {
        refusal = FileTransferError::invalidMTU(mtu);
    } else if (blockSize < 1) {
        refusal = FileTransferError::invalidBlockSize(blockSize);
    } else if (fileName.empty() || fileName.size() > 255) {
        refusal = FileTransferError::invalidFileNameUTF8Length(static_cast<std::int64_t>(fileName.size()));
    }
    if (refusal) {
        sendFailed(events, std::move(*refusal));
        return std::move(stream);
    }

    // Each send gets a new number, which its task compares on exit to see whether it is still the
    // current send.
    const std::uint64_t generation = ++sendGeneration_;
    auto arguments = std::make_shared<SendArguments>(
        SendArguments{fileType, fileName, fileDesc, std::move(fileData), blockSize, mtu});
    std::weak_ptr<FileTransferService> weak = weak_from_this();
    // The task holds its own copy of the event continuation, so it can finish the stream whatever
    // the caller does with its end.
    async::Task<void> task([weak, generation, arguments, events = events] {
        auto self = weak.lock();
        if (!self) return;
        try {
            // `sendRoutine` finishes the stream itself on success and through `EndedEarly`; any
            // other exception is reported below.
            self->sendRoutine(*arguments, events);
        } catch (const EndedEarly&) {
        } catch (...) {
            // Once the session has ended, whatever was thrown is reported as `notConnected`, so
            // any failure after the session ended reads as not connected.
            sendFailed(events, self->isActive() ? detachedError()
                                                : std::make_exception_ptr(FileTransferError::notConnected()));
        }
        std::lock_guard guard(self->lock_);
        // A cancelled send may end after a newer one started: only its own handle is cleared.
        if (self->sendGeneration_ == generation) self->activeSendTask_.reset();
    });
    // `lastSendTask_` stays set after `cancel()` clears `activeSendTask_`, so `waitForSendToEnd`
    // can still wait for this task.
    activeSendTask_ = task;
    lastSendTask_ = task;
    return std::move(stream);
}

void FileTransferService::sendRoutine(const SendArguments& arguments, const SendEvents& events) {
    // Fails the stream and unwinds with `EndedEarly`, which the task catches without reporting a
    // second time.
    const auto endWith = [&events](FileTransferError error) {
        sendFailed(events, std::move(error));
        throw EndedEarly{};
    };
    const auto requireActive = [this] {
        if (!isActive()) throw FileTransferError::notConnected();
    };
    // Sleeps between packets when an interval is set; with a zero interval, packets are written
    // back to back.
    const auto pace = [this] {
        if (packageSendInterval_ > 0)
            async::sleepForNanoseconds(async::nanosecondsFromSeconds(packageSendInterval_));
    };

    const auto executor = this->executor();
    // A missing executor means `prepare()` has not run, and it is reported as not connected.
    if (!executor || !isActive()) endWith(FileTransferError::notConnected());

    const Bytes payload = FileTransferWire::buildHeaderPayload(
        arguments.fileType, arguments.fileName, arguments.fileDesc, arguments.fileData, checksumAlgorithm_);
    // Each header packet checks for cancellation and for an active session before it is written,
    // and checks the session again after pacing. An ended session or a cancellation therefore
    // stops the send before the next packet.
    for (const auto& packet : FileTransferWire::packetizeHeader(payload, arguments.mtu, checksumAlgorithm_)) {
        async::checkCancellation();
        requireActive();
        executor->writeRaw(packet);
        pace();
        requireActive();
    }

    const std::function<bool()> active = [this] { return isActive(); };
    // Waits up to `receiveTimeout_`; header answers that don't parse are skipped.
    const auto header = waitForResponse(packetRouter_->headerResponses(), receiveTimeout_, active,
                                        [](ByteView frame) -> std::optional<FileHeaderResponse> {
                                            if (auto parsed = FileTransferWire::parseHeaderResponse(frame))
                                                return parsed->response;
                                            return std::nullopt;
                                        });
    requireActive();
    if (header == FileHeaderResponse::cancel) endWith(FileTransferError::headerResponseCancel());
    // A missing answer from an ended queue is neither cancel nor success, so it is reported as a
    // header error.
    if (header != FileHeaderResponse::success) endWith(FileTransferError::headerResponseError());

    // Blocks are cut from the file as they go out (the same consecutive slices as
    // `splitIntoBlocks`), and each is cut into packets just before it is sent, so a send holds one
    // block's packets beside the file, whatever its size. The first block is the largest: once it
    // is cut, every block fits the format, so a block the format cannot carry still fails before
    // the first data packet.
    const ByteView data(arguments.fileData);
    const auto blockSize = static_cast<std::size_t>(arguments.blockSize);
    // Rounds up. For example, 1000 bytes in 256-byte blocks gives 3 + 1 = 4 blocks.
    const std::size_t blockCount = data.size() / blockSize + (data.size() % blockSize ? 1 : 0);
    // This check runs after the device accepted the header but before any data packet is written.
    if (blockCount > kMaxBlocks) {
        throw FileTransferError::formatLimitExceeded(std::to_string(blockCount) + " blocks (at most 65536)");
    }
    // The last block holds whatever remains. In the example above, block 3 starts at 768 and holds
    // 232 bytes.
    const auto block = [&](std::size_t i) {
        const std::size_t offset = i * blockSize;
        return data.subspan(offset, std::min(blockSize, data.size() - offset));
    };
    std::vector<Bytes> packets =
        FileTransferWire::packetizeBlock(block(0), 0, arguments.mtu, checksumAlgorithm_);

    const double count = static_cast<double>(blockCount);
    for (std::size_t i = 0; i < blockCount; ++i) {
        async::checkCancellation();
        requireActive();
        if (i > 0) {
            // Block 0 was already cut before the loop; each later block's packets replace the
            // previous block's.
            packets = FileTransferWire::packetizeBlock(block(i), static_cast<std::uint16_t>(i), arguments.mtu,
                                                       checksumAlgorithm_);
        }
        for (const auto& packet : packets) {
            requireActive();
            executor->writeRaw(packet);
            pace();
            requireActive();
        }
        // Fits in 16 bits because `blockCount` is at most 65536, so the last index is 65535.
        const auto blockNo = static_cast<std::uint16_t>(i);
        // Adds the pacing of this block's packets to the receive timeout. For example, 5 s plus 10
        // packets at 0.02 s gives 5.2 s.
        const double timeout = receiveTimeout_ + packageSendInterval_ * static_cast<double>(packets.size());
        const auto response = waitForResponse(
            packetRouter_->dataResponses(), timeout, active,
            [blockNo](ByteView frame) -> std::optional<FileDataResponse> {
                // Answers for other blocks, such as a late one for an earlier block, are dropped
                // by returning nothing.
                const auto parsed = FileTransferWire::parseDataResponse(frame);
                if (!parsed) return std::nullopt;
                // The whole-file verdicts come with block FFFF (as this library's own receiver
                // sends them); a failed one must end the send, not leave it to time out.
                if (parsed->blockNo == blockNo || parsed->response == FileDataResponse::receiveSuccess ||
                    parsed->response == FileDataResponse::receiveFailed) {
                    return parsed->response;
                }
                return std::nullopt;
            });
        requireActive();
        // Here, a missing answer means the response queue ended.
        if (!response) endWith(FileTransferError::responseTimeout());
        switch (*response) {
            case FileDataResponse::success:
                // For example, the second of four blocks reports 0.5; completion follows the last
                // block's success.
                events.yield({FileTransferSendEvent::Progress{static_cast<double>(i + 1) / count}});
                if (i + 1 == blockCount) {
                    events.yield({FileTransferSendEvent::Complete{}});
                    events.finish();
                    return;
                }
                break;
            // The device's whole-file success ends the send at once with full progress, even if
            // blocks remain unsent.
            case FileDataResponse::receiveSuccess:
                events.yield({FileTransferSendEvent::Progress{1.0}});
                events.yield({FileTransferSendEvent::Complete{}});
                events.finish();
                return;
            case FileDataResponse::cancel:
                endWith(FileTransferError::dataResponseCancel());
                break;
            case FileDataResponse::error:
                endWith(FileTransferError::dataResponseError());
                break;
            case FileDataResponse::receiveFailed:
                endWith(FileTransferError::dataResponseReceiveFailed());
                break;
        }
    }
}

void FileTransferService::cancel() {
    std::optional<async::Task<void>> send;
    std::optional<async::Task<void>> receive;
    {
        // Handles are taken out under the lock and cancelled outside it, so a finishing task can
        // take the lock for its own cleanup. Clearing them lets a new send or receive start at
        // once, which is why each task checks its generation.
        std::lock_guard guard(lock_);
        send = std::exchange(activeSendTask_, std::nullopt);
        receive = std::exchange(receiveTask_, std::nullopt);
    }
    if (send) send->cancel();
    if (receive) receive->cancel();
}

void FileTransferService::waitForSendToEnd() const {
    std::optional<async::Task<void>> last;
    {
        std::lock_guard guard(lock_);
        // `cancel()` leaves this handle in place; if no send was ever started, the wait returns at
        // once.
        last = lastSendTask_;
    }
    if (last) last->wait();
}

async::AsyncStream<FileTransferReceiveEvent> FileTransferService::startReceiving() {
    auto [stream, events] = async::AsyncStream<FileTransferReceiveEvent>::makeStream();
    if (!featureConfiguration_.fileTransferEnabled) {
        events.yield({FileTransferReceiveEvent::Failed{std::make_exception_ptr(QZBLEError::unsupported())}});
        events.finish();
        return std::move(stream);
    }
    std::lock_guard guard(lock_);
    // A finished task's handle may still be set; only an unfinished one blocks a new loop.
    if (receiveTask_ && !receiveTask_->isFinished()) {
        // Two loops would share one single-reader queue and split a file between them.
        events.yield({FileTransferReceiveEvent::Failed{
            std::make_exception_ptr(FileTransferError::receiveInProgress())}});
        events.finish();
        return std::move(stream);
    }
    // Buffering starts before the task does, so no packet arriving in between is lost.
    packetRouter_->inboundPackets().setAccepting(true);
    const std::uint64_t generation = ++receiveGeneration_;
    std::weak_ptr<FileTransferService> weak = weak_from_this();
    receiveTask_.emplace([weak, generation, events = events] {
        auto self = weak.lock();
        if (!self) return;
        try {
            // Cancellation ends the loop quietly, as the end of the inbound queue does.
            self->receiveLoop(events);
        } catch (const async::CancellationError&) {
        }
        {
            // A cancelled loop may end after a newer one started: only a loop still current stops
            // the buffering, or the newer loop would never see a packet.
            std::lock_guard guard(self->lock_);
            if (self->receiveGeneration_ == generation)
                self->packetRouter_->inboundPackets().setAccepting(false);
        }
        // Finished only after the loop returns and buffering has been settled, so every file the
        // loop wrote has been reported first.
        events.finish();
    });
    return std::move(stream);
}

void FileTransferService::receiveLoop(const ReceiveEvents& events) {
    FileTransferHeaderParser headerParser;
    std::optional<FileTransferHeaderParser::ParsedFileHeader> accepted;
    Bytes receivedData;
    Bytes blockBuffer;
    std::optional<std::uint16_t> blockInProgress;
    std::uint8_t blockNo[2] = {0, 0};

    // Answers go through the current executor. Before `prepare()` there is none, and the answer is
    // skipped.
    const auto answer = [this](const BLECommand& command) {
        auto executor = this->executor();
        if (!executor) return;
        try {
            executor->writeRaw(command.data);
        } catch (...) {
            // A lost answer is the device's to retry; the loop goes on as if it went out.
        }
    };
    // Forgets the header, the file so far and any partial block, so the next file must start with
    // a new header.
    const auto resetAll = [&] {
        headerParser.reset();
        accepted.reset();
        receivedData.clear();
        blockBuffer.clear();
        blockInProgress.reset();
    };
    const auto failed = [&events](auto error) {
        events.yield({FileTransferReceiveEvent::Failed{std::make_exception_ptr(std::move(error))}});
    };

    while (true) {
        // Waits with no deadline. Any outcome other than a frame, such as the queue's end, ends
        // the loop.
        auto received = packetRouter_->inboundPackets().receive(UINT64_MAX);
        if (received.outcome != detail::FrameMailbox::Outcome::frame) return;
        const Bytes& packet = received.frame;
        if (packet.empty()) continue;

        if (packet[0] == 0xA0) {
            // A header may span several packets; the parser collects them until it reports the
            // header complete.
            const auto result = headerParser.feed(packet);
            if (!result.complete) continue;
            const auto& header = headerParser.parsedHeader();
            if (result.crcValid.value_or(false) && header) {
                // A header over the limit gets the same refusal as a bad CRC, is reported, and is
                // then forgotten, so its data packets are ignored.
                if (header->fileLength > receiveLimits_.maximumFileLength) {
                    answer(FileTransferWire::fileReceiveHeaderResponse(2));
                    failed(FileTransferError::fileTooLarge(header->fileLength));
                    resetAll();
                    continue;
                }
                // A new valid header drops whatever an earlier file had collected.
                receivedData.clear();
                accepted = header;
                events.yield({FileTransferReceiveEvent::HeaderReceived{*header}});
                answer(FileTransferWire::fileReceiveHeaderResponse(0));
            } else {
                answer(FileTransferWire::fileReceiveHeaderResponse(2));
                failed(FileTransferError::headerCRCInvalid());
                resetAll();
            }
            continue;
        }

        // Data packets that come before an accepted header, or are shorter than the 5-byte prefix,
        // are ignored.
        if (packet[0] != 0xA1 || !accepted || packet.size() < 5) continue;
        // The raw block number is kept so it can be echoed in the block's answer.
        blockNo[0] = packet[1];
        blockNo[1] = packet[2];
        const auto index = static_cast<std::uint16_t>((packet[3] << 8) | packet[4]);
        if (index == 0) {
            // A first packet carries the 9-byte prefix, and its bytes 5 and 6 give the block's
            // data length, big-endian. The whole packet, prefix included, replaces any partial
            // block in the buffer.
            if (packet.size() < kFirstPrefix) continue;
            blockBuffer.assign(packet.begin(), packet.end());
            blockInProgress = static_cast<std::uint16_t>((packet[5] << 8) | packet[6]);
        } else {
            // Without a block in progress the bytes would be dropped by the next first packet
            // anyway; not keeping them bounds what a misbehaving device can make us hold.
            if (!blockInProgress) continue;
            // Continuation packets add only what follows their 5-byte prefix.
            if (packet.size() > 5) blockBuffer.insert(blockBuffer.end(), packet.begin() + 5, packet.end());
        }

        // The buffer holds the 9-byte prefix here, so subtracting it counts data only. For
        // example, with 512 bytes kept and 109 buffered, a 1000-byte file reports 0.612.
        const double have = static_cast<double>(receivedData.size() + blockBuffer.size() - kFirstPrefix);
        const double total = static_cast<double>(accepted->fileLength);
        // A zero-length file reports 1.0 at once, and a file that overshoots is capped at 1.
        events.yield({FileTransferReceiveEvent::Progress{total > 0 ? std::min(1.0, have / total) : 1.0}});

        // The block is complete once the buffer holds the prefix plus the announced length; a
        // 256-byte block needs 265 buffered bytes. Bytes beyond that are dropped.
        if (blockBuffer.size() < kFirstPrefix + *blockInProgress) continue;
        receivedData.insert(
            receivedData.end(), blockBuffer.begin() + kFirstPrefix,
            blockBuffer.begin() + static_cast<std::ptrdiff_t>(kFirstPrefix + *blockInProgress));
        blockBuffer.clear();
        blockInProgress.reset();

        // Until the announced length is reached, each block is acknowledged with its own number. A
        // file that overshoots the length counts as complete.
        if (static_cast<std::int64_t>(receivedData.size()) < accepted->fileLength) {
            answer(FileTransferWire::fileReceiveDataResponse((blockNo[0] << 8) | blockNo[1], 0));
            continue;
        }
        // The CRC of all received bytes is compared with the one the header announced.
        if (CRC16::calculate(receivedData) == accepted->fileCRC) {
            // The device takes the success answer as the file being stored: it is sent only once
            // the file is on disk, and a failed save is answered as a failed file.
            std::optional<fs::path> saved;
            std::exception_ptr saveError;
            try {
                fs::path base;
                if (receiveLimits_.baseDirectory) {
                    base = *receiveLimits_.baseDirectory;
                    // Owner-only permissions are set only on a directory this call created; an
                    // existing directory keeps its own.
                    if (fs::create_directories(base)) fs::permissions(base, fs::perms::owner_all);
                } else {
                    base = privateTemporaryDirectory();
                }
                // Each saved file goes under "BLEFile", in a folder named for the current date and
                // time in the current time zone.
                const fs::path folder =
                    makePrivateSubdirectory(makePrivateSubdirectory(base, "BLEFile"),
                                            formatDateTime(async::wallNow(), TimeZone::current()));
                saved = writeFileAtomically(folder, accepted->fileName, receivedData);
            } catch (...) {
                saveError = std::current_exception();
            }
            if (saved) {
                answer(FileTransferWire::fileReceiveDataResponse(0xFFFF,
                                                                 rawValue(FileDataResponse::receiveSuccess)));
                events.yield({FileTransferReceiveEvent::FileSaved{*saved}});
            } else {
                answer(FileTransferWire::fileReceiveDataResponse(0xFFFF,
                                                                 rawValue(FileDataResponse::receiveFailed)));
                // The save's own exception travels inside the error.
                failed(FileTransferError::fileSaveFailed(saveError));
            }
        } else {
            // A file whose checksum does not match is also answered on block FFFF and reported,
            // and nothing is written.
            answer(FileTransferWire::fileReceiveDataResponse(0xFFFF, 4));
            failed(FileTransferError::fileCRCInvalid());
        }
        // Every whole-file outcome clears the state, so the loop waits for a new header.
        resetAll();
    }
}

}  // namespace qzble
