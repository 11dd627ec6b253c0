/*
 * Makes a virtual wearable play the connection handshake from a script. install rewrites the
 * wearable's info from the script and registers responders for the capabilities query, connection
 * requests and the audio pairing status, all sharing one player object. Connection requests are
 * parsed by readConnectionRequest and judged by decide, which records each request and may bind
 * the device to a user under the player's mutex. The recorded requests, audio statuses and bound
 * user are read back through getters that take the same lock.
 */
#include "sim/WearableHandshake.hpp"

#include "qzble/support/ByteReader.hpp"

namespace qzble::sim {

namespace {

constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kExtended = 0xEA;
constexpr std::uint8_t kAccepted = 0;
constexpr std::uint8_t kAccountNotBound = 3;
constexpr std::uint8_t kAccountMismatch = 4;

}  // namespace

// Skips the first six bytes of the raw frame, then reads a status byte and two length-prefixed
// UTF-8 strings, the phone name and then the user. Any read that runs past the data yields no
// request.
std::optional<WearableConnectionRequest> WearableHandshake::readConnectionRequest(const BLEFrame& frame) {
    ByteReader reader(frame.rawData);
    if (!reader.skip(6)) return std::nullopt;
    WearableConnectionRequest request;
    auto status = reader.readU8();
    auto nameLength = reader.readU8();
    if (!status || !nameLength) return std::nullopt;
    auto name = reader.readUtf8(*nameLength);
    auto userLength = reader.readU8();
    if (!name || !userLength) return std::nullopt;
    auto user = reader.readUtf8(*userLength);
    if (!user) return std::nullopt;
    return WearableConnectionRequest{*status, std::move(*name), std::move(*user)};
}

std::shared_ptr<WearableHandshake> WearableHandshake::install(
    const std::shared_ptr<VirtualWearable>& wearable, WearableHandshakeScript script) {
    // The constructor is private, so the player is built with new. The bound user starts from the
    // script and may later be set by decide.
    std::shared_ptr<WearableHandshake> self(new WearableHandshake(std::move(script)));
    self->boundUserID_ = self->script_.boundUserID;
    const WearableHandshakeScript& s = self->script_;

    WearableInfo info = wearable->info();
    info.platform = s.platform;
    // The flags are ORed from the script: both pairing kinds give 0x03, neither gives 0x00. The
    // capabilities responder reads this info back from the wearable.
    info.connectFlag1 = static_cast<std::uint8_t>((s.newConnectionPairing ? 0x01 : 0) |
                                                  (s.classicBluetoothPairing ? 0x02 : 0));
    wearable->setInfo(info);

    const std::weak_ptr<VirtualWearable> weakWearable = wearable;
    // The responders hold the player; the player never holds the wearable.
    wearable->respondWith(kStandard, 0x20,
                          [self, weakWearable](const BLEFrame&) -> std::optional<WearableAnswer> {
                              auto device = weakWearable.lock();
                              if (!device || !self->script_.answersCapabilities) return std::nullopt;
                              const Bytes capabilities = SystemAnswers::capabilities(device->info());
                              const auto& bond = self->script_.bondStatusAfterPairing;
                              // Without a scripted bond status, only the capabilities frame
                              // answers.
                              if (!bond) return WearableAnswer{{capabilities}, {}};
                              const Bytes bondFrame = standardFrame(0x21, Bytes{0x80, *bond});
                              if (self->script_.bondDelay.count() <= 0)
                                  return WearableAnswer{{capabilities, bondFrame}, {}};
                              // With a positive delay, the capabilities go out at once and the
                              // bond frame is returned with that delay. A zero or negative delay
                              // sends both frames together.
                              device->sendFrame(capabilities);
                              return WearableAnswer{{bondFrame}, self->script_.bondDelay};
                          });

    wearable->respondWith(kStandard, 0xE0,
                          [self, weakWearable](const BLEFrame& frame) -> std::optional<WearableAnswer> {
                              auto device = weakWearable.lock();
                              auto request = readConnectionRequest(frame);
                              if (!device || !request) return std::nullopt;
                              // decide runs before the silence check, so a device scripted not to
                              // answer still records the request and can become bound.
                              const std::uint8_t result = self->decide(*request);
                              if (!self->script_.answersConnectionRequest) return std::nullopt;
                              std::vector<Bytes> frames;
                              // When scripted, the firmware description is queued ahead of the
                              // result so that it arrives first.
                              if (self->script_.sendsDeviceInfoFirst)
                                  frames.push_back(SystemAnswers::firmware(device->info()));
                              frames.push_back(standardFrame(0xE0, Bytes{0x80, result}));
                              return WearableAnswer{std::move(frames), {}};
                          });

    wearable->respondWith(kExtended, 0xE3, [self](const BLEFrame& frame) -> std::optional<WearableAnswer> {
        ByteReader reader(frame.rawData);
        if (reader.skip(6)) {
            if (auto paired = reader.readU8()) {
                std::lock_guard lock(self->mutex_);
                // Any nonzero byte after the first six counts as paired. The responder always
                // returns nothing; it only records the status.
                self->audioStatuses_.push_back(*paired != 0);
            }
        }
        return std::nullopt;
    });

    // Only FF92 is silenced here, and only when the script says the device does not answer it.
    if (!s.answersDeviceInfo) wearable->neverAnswer(kStandard, 0x92);
    return self;
}

std::uint8_t WearableHandshake::decide(const WearableConnectionRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // A forced result overrides the account rule. The request has already been recorded, and
    // nothing gets bound.
    if (script_.forcedResult) return *script_.forcedResult;
    if (boundUserID_) return *boundUserID_ == request.userID ? kAccepted : kAccountMismatch;
    // An unbound device answers status 1 with 3, account not bound. For example, when unbound, a
    // status-0 request from user a gives 0 and binds a; a later request from user b then gives 4.
    if (request.status == 1) return kAccountNotBound;
    boundUserID_ = request.userID;
    return kAccepted;
}

std::vector<WearableConnectionRequest> WearableHandshake::connectionRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<bool> WearableHandshake::audioPairingStatuses() const {
    std::lock_guard lock(mutex_);
    return audioStatuses_;
}

std::optional<std::string> WearableHandshake::boundUserID() const {
    std::lock_guard lock(mutex_);
    return boundUserID_;
}

}  // namespace qzble::sim
