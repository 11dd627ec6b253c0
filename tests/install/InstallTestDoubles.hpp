/*
 * Scripted test doubles for the install collaborators: a dial SDK that replays a fixed event list,
 * an image converter that puts the chip code in front of the picture, a zip handler that writes
 * the raw bytes as its archive, a transfer adapter whose ending is chosen per request, and a fixed
 * model identifier. Each double records its calls behind its own mutex and hands back copies
 * through accessors, so a test can inspect calls made from other threads. ScriptedDialSDK needs
 * makeEventStream before push, because push replays its script only onto the stream made most
 * recently and not yet used.
 */
#pragma once

// Scripted stand-ins for the host's install collaborators: the dial SDK, the image converter, the
// zip handler and the phone's model identifier.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/InstallTestSupport.hpp"
#include "qzble/install/QZDialSDK.hpp"
#include "qzble/install/QZZipHandler.hpp"

namespace qzble::installtest {

/// Emits its script on the stream made before each push, then ends that stream.
class ScriptedDialSDK final : public QZDialSDK {
  public:
    // One recorded push call. archiveExisted notes whether the zip path existed on disk at the
    // moment of the call, so a test can tell whether the archive was still there when the SDK was
    // asked to push it.
    struct Push {
        std::string deviceIdentifier;
        std::uint16_t type = 0;
        std::filesystem::path zipURL;
        std::int64_t maxSliceLength = 0;
        bool byteAlign = false;
        bool archiveExisted = false;
    };

    // The default script is a single Completed event, so a push that finds an open stream ends it
    // successfully.
    explicit ScriptedDialSDK(std::vector<QZDialSDKEvent> script = {{QZDialSDKEvent::Completed{}}})
        : script_(std::move(script)) {}

    bool isBusy() const override { return false; }
    // Only the latest stream is kept: a second call before a push replaces the feed, and this
    // double never feeds the earlier stream.
    async::AsyncStream<QZDialSDKEvent> makeEventStream() override {
        auto [stream, feed] = async::AsyncStream<QZDialSDKEvent>::makeStream();
        std::lock_guard lock(mutex_);
        feed_ = feed;
        return std::move(stream);
    }
    void push(const std::string& deviceIdentifier, std::uint16_t type, const std::filesystem::path& zipURL,
              std::int64_t maxSliceLength, bool byteAlign) override {
        // The feed is taken out under the lock and used only after the lock is released, so
        // yielding events never holds the mutex that pushes() also takes.
        std::optional<async::AsyncStream<QZDialSDKEvent>::Continuation> feed;
        {
            std::lock_guard lock(mutex_);
            pushes_.push_back(
                {deviceIdentifier, type, zipURL, maxSliceLength, byteAlign, std::filesystem::exists(zipURL)});
            // Exchanging with nullopt makes each stream serve one push only. A second push without
            // a new makeEventStream is still recorded, but it finds no feed and returns without
            // emitting anything.
            feed = std::exchange(feed_, std::nullopt);
        }
        if (!feed) return;
        // Yield results are ignored. The whole script is emitted synchronously inside push and the
        // stream is finished before push returns.
        for (const auto& event : script_) (void)feed->yield(event);
        feed->finish();
    }
    void stop() override {}

    // Returns a copy, so a caller can read it while other threads keep pushing.
    std::vector<Push> pushes() const {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

  private:
    const std::vector<QZDialSDKEvent> script_;
    mutable std::mutex mutex_;
    std::optional<async::AsyncStream<QZDialSDKEvent>::Continuation> feed_;
    std::vector<Push> pushes_;
};

/// Prefixes the picture with the chip code, or fails.
class ScriptedImageConverter final : public QZImageConverter {
  public:
    explicit ScriptedImageConverter(bool fails = false) : fails_(fails) {}
    // With fails set, every call throws. Otherwise the output is the chip byte followed by the
    // picture bytes; for example, chip 4 and picture {0xAA, 0xBB} give {0x04, 0xAA, 0xBB}.
    Bytes convertPNGToBIN(const Bytes& png, std::uint8_t chipType) override {
        if (fails_) throw std::runtime_error("picture is not a PNG");
        // Brace initialisation with one value makes a one-element vector holding chipType, not
        // chipType zero bytes.
        Bytes out{chipType};
        out.reserve(out.size() + png.size());
        out.insert(out.end(), png.begin(), png.end());
        return out;
    }

  private:
    bool fails_;
};

/// Writes the bytes as they are into its directory (a stand-in for an archive), or makes none, or
/// fails.
class ScriptedZipHandler final : public QZZipHandler {
  public:
    // write puts the data at package.zip in the directory, none reports that no archive was made,
    // and fail throws.
    enum class Mode { write, none, fail };
    ScriptedZipHandler(std::filesystem::path directory, Mode mode = Mode::write)
        : directory_(std::move(directory)), mode_(mode) {}

    bool unzip(const std::string&, const std::string&) override { return false; }
    std::optional<std::filesystem::path> createZip(const Bytes& data,
                                                   const std::string& binFileName) override {
        {
            // The call is recorded before the mode is checked, so failed calls and calls that make
            // no archive still show up in names() and contents().
            std::lock_guard lock(mutex_);
            names_.push_back(binFileName);
            contents_.push_back(data);
        }
        if (mode_ == Mode::fail) throw std::runtime_error("zip failed");
        if (mode_ == Mode::none) return std::nullopt;
        // The file name is always the same, so a second write in the same directory overwrites the
        // first archive.
        const auto path = directory_ / "package.zip";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the path is returned. Write errors are not checked.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<Bytes> contents() const {
        std::lock_guard lock(mutex_);
        return contents_;
    }

  private:
    std::filesystem::path directory_;
    Mode mode_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<Bytes> contents_;
};

/// A route that records every request and ends each transfer as scripted (by default: completes).
class ScriptedAdapter final : public TransferAdapter {
  public:
    enum class End { completes, failedValue, cancelledValue, throws };

    explicit ScriptedAdapter(QZTransferAdapterKind kind, End end = End::completes) : kind_(kind), end_(end) {}

    QZTransferAdapterKind kind() const override { return kind_; }
    // Each transfer first yields a transferring value with both byte counts set to the request's
    // totalBytes. It then yields a final value, or throws, as the chosen ending says.
    async::AsyncThrowingStream<QZTransferProgress> transfer(const TransferRequest& request) override {
        End end;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // After the push, requests_.size() is the 1-based number of this request. With failOn_
            // = 2, only the second transfer uses failure_. At the default failOn_ of 0 no request
            // matches, so every transfer uses end_.
            end = requests_.size() == failOn_ ? failure_ : end_;
        }
        // The whole stream is written before it is returned, so a consumer reads every value
        // without waiting.
        auto [stream, out] = async::AsyncThrowingStream<QZTransferProgress>::makeStream();
        QZTransferProgress value{request.taskID,
                                 request.sessionID,
                                 request.kind,
                                 request.adapter,
                                 QZTransferState::transferring,
                                 request.totalBytes,
                                 request.totalBytes,
                                 std::nullopt};
        (void)out.yield(value);
        switch (end) {
            case End::completes:
                value.state = QZTransferState::completed;
                break;
            case End::failedValue:
                value.state = QZTransferState::failed;
                value.error = QZBLEError::transferFailedMessage("device refused the file");
                break;
            case End::cancelledValue:
                value.state = QZTransferState::cancelled;
                break;
            // This ending sends only the transferring value and then an error, with no final state
            // value.
            case End::throws:
                out.finishThrowing(QZBLEError::writeFailedMessage("link lost"));
                return std::move(stream);
        }
        (void)out.yield(value);
        out.finish();
        return std::move(stream);
    }

    /// Ends the `n`-th transfer (1-based) this way instead.
    void endTransfer(std::size_t n, End end) {
        // Only one override is kept, so a later call replaces both the number and the ending.
        std::lock_guard lock(mutex_);
        failOn_ = n;
        failure_ = end;
    }
    std::vector<TransferRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    QZTransferAdapterKind kind_;
    End end_;
    mutable std::mutex mutex_;
    std::vector<TransferRequest> requests_;
    std::size_t failOn_ = 0;
    End failure_ = End::completes;
};

// Always answers with the identifier given at construction.
class FixedModelIdentifier final : public QZModelIdentifierProvider {
  public:
    explicit FixedModelIdentifier(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string hardwareModelIdentifier() override { return identifier_; }

  private:
    std::string identifier_;
};

}  // namespace qzble::installtest
