/*
 * Simulates a wearable on a SimulatedRadio: the constructor registers a peripheral with a write
 * and a notify characteristic plus optional extra services, and make then wires writes and the
 * system answers through weak pointers. Writes to the main write characteristic pass an optional
 * raw hook and are reassembled per link into items; items that parse as frames go to the responder
 * for their header byte and command, the rest to item claims, then a raw or general item handler.
 * Answers are packetized and notified at once or after a delay. Callbacks are copied out under
 * mutex_ and run after it is released.
 */
#include "sim/VirtualWearable.hpp"

#include <algorithm>
#include <stdexcept>

#include "qzble/link/BLEFrameParser.hpp"
#include "sim/WearableHealth.hpp"

namespace qzble::sim {

using platform::BluetoothUUID;
using platform::CharacteristicProperties;
using platform::SimulatedWrite;

namespace {

// Responders are keyed by this leading header byte together with the frame's command.
constexpr std::uint8_t kStandard = 0xAB;
constexpr std::uint8_t kExtended = 0xEA;
constexpr const char* kCallTranslationService = "00000001-0000-1000-8000-00805F9B34FB";
constexpr const char* kCallTranslationWrite = "00000002-0000-1000-8000-00805F9B34FB";
constexpr const char* kCallTranslationNotify = "00000004-0000-1000-8000-00805F9B34FB";

std::int64_t continuationLength(std::size_t notificationSize) {
    // Gives 19 for 20-byte notifications and 1 for sizes 0 or 1, so the packetizer's second length
    // is never zero or negative.
    return notificationSize > 1 ? static_cast<std::int64_t>(notificationSize) - 1 : 1;
}

}  // namespace

Bytes VirtualWearable::manufacturerData(const VirtualWearableConfig& config) {
    // Built byte by byte: GCC 12 at -O2 misreads initializer-list assignment followed by inserts
    // as an out-of-bounds read (-Wstringop-overread).
    Bytes data;
    // Reserves the exact size: two leading bytes, the mac, one zero byte and the code name.
    data.reserve(2 + config.mac.size() + 1 + config.codeName.size());
    // kindFirst swaps the device kind and vendor marker between the first two bytes.
    data.push_back(config.kindFirst ? config.deviceKind : config.vendorMarker);
    data.push_back(config.kindFirst ? config.vendorMarker : config.deviceKind);
    for (std::uint8_t byte : config.mac) data.push_back(byte);
    data.push_back(0x00);  // not read by the phone
    // The code name's chars go in raw, with no length byte or terminator.
    for (char c : config.codeName) data.push_back(static_cast<std::uint8_t>(c));
    return data;
}

std::shared_ptr<VirtualWearable> VirtualWearable::make(std::shared_ptr<platform::SimulatedRadio> radio,
                                                       VirtualWearableConfig config) {
    auto wearable = std::make_shared<VirtualWearable>(Token{}, std::move(radio), std::move(config));
    // The handler holds only a weak pointer, so the peripheral never keeps the wearable alive.
    // Writes that arrive after the last owner is gone are dropped.
    wearable->peripheral_->setWriteHandler([weak = wearable->weak_from_this()](const SimulatedWrite& write) {
        if (auto self = weak.lock()) self->handleWrite(write);
    });
    // Done here and not in the constructor, because weak_from_this is empty until a shared_ptr
    // owns the object.
    wearable->installSystemAnswers();
    return wearable;
}

VirtualWearable::VirtualWearable(Token, std::shared_ptr<platform::SimulatedRadio> radio,
                                 VirtualWearableConfig config)
    : radio_(std::move(radio)),
      config_(std::move(config)),
      service_(config_.profile.serviceUUID),
      write_(config_.profile.writeUUID),
      notify_(config_.profile.notifyUUID),
      packetizer_(static_cast<std::int64_t>(std::max<std::size_t>(config_.notificationSize, 1)),
                  continuationLength(config_.notificationSize)),
      info_(config_.info) {
    platform::SimulatedPeripheralConfig device;
    device.identifier = config_.identifier;
    device.name = config_.name;
    // Advertises the local name if one is set, otherwise the device name.
    device.advertisement.localName = config_.localName.value_or(config_.name);
    device.advertisement.manufacturerData = manufacturerData(config_);
    device.advertisement.rssi = config_.rssi;
    device.services.push_back(
        {service_,
         {{write_, CharacteristicProperties::write | CharacteristicProperties::writeWithoutResponse},
          {notify_, CharacteristicProperties::notify}}});
    // Writes to these FF13 and FF15 characteristics take handleWrite's first branch, so only
    // handlers set with setWriteHandler see them.
    if (config_.withFotaService) {
        device.services.push_back(
            {BluetoothUUID("FF12"),
             {{BluetoothUUID("FF13"), CharacteristicProperties::write},
              {BluetoothUUID("FF14"), CharacteristicProperties::notify},
              {BluetoothUUID("FF15"), CharacteristicProperties::writeWithoutResponse}}});
    }
    if (config_.withCallTranslationService) {
        device.services.push_back(
            {BluetoothUUID(kCallTranslationService),
             {{BluetoothUUID(kCallTranslationWrite), CharacteristicProperties::writeWithoutResponse},
              {BluetoothUUID(kCallTranslationNotify), CharacteristicProperties::notify}}});
    }
    // Assigned last; make relies on peripheral_ when it installs the write handler.
    peripheral_ = radio_->addPeripheral(std::move(device));
}

VirtualWearable::~VirtualWearable() {
    // Keyed by identifier, the same one used to register the peripheral.
    radio_->removePeripheral(config_.identifier);
}

WearableInfo VirtualWearable::info() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void VirtualWearable::setInfo(WearableInfo info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

void VirtualWearable::installSystemAnswers() {
    // Each answer reads the info when the request arrives, so a test may change it at any time.
    const auto answer = [weak = weak_from_this()](Bytes (*build)(const WearableInfo&)) -> Responder {
        return [weak, build](const BLEFrame&) -> std::optional<WearableAnswer> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            // A single frame built from the current info.
            return WearableAnswer{{build(self->info())}, {}};
        };
    };
    // A later respond, respondWith or neverAnswer for the same header and command replaces any of
    // these.
    respondWith(kStandard, 0x91, answer(&SystemAnswers::battery));
    respondWith(kStandard, 0x92, answer(&SystemAnswers::firmware));
    respondWith(kStandard, 0x9B, answer(&SystemAnswers::firmwareExtension));
    respondWith(kStandard, 0xA7, answer(&SystemAnswers::mtu));
    respondWith(kStandard, 0xAA, answer(&SystemAnswers::serialNumber));
    respondWith(kExtended, 0x14, answer(&SystemAnswers::screen));
    respondWith(kStandard, 0xE0, answer(&SystemAnswers::connectionPairing));
    respondWith(kStandard, 0x21, answer(&SystemAnswers::bondStatus));
    respondWith(kStandard, 0x20, answer(&SystemAnswers::capabilities));
    respondWith(kStandard, 0xA6, answer(&SystemAnswers::classicBluetoothStatus));
}

void VirtualWearable::respond(std::uint8_t header, std::uint8_t command, WearableAnswer answer) {
    // The stored answer is returned to every matching request, so each one gets the same frames
    // and delay.
    respondWith(header, command, [answer = std::move(answer)](const BLEFrame&) { return answer; });
}

void VirtualWearable::respondWith(std::uint8_t header, std::uint8_t command, Responder responder) {
    std::lock_guard lock(mutex_);
    // Assignment replaces any earlier responder for the same header and command pair.
    responders_[{header, command}] = std::move(responder);
}

void VirtualWearable::neverAnswer(std::uint8_t header, std::uint8_t command) {
    // The frame is still recorded, but no answer is sent; this also silences a system answer.
    respondWith(header, command, [](const BLEFrame&) { return std::nullopt; });
}

void VirtualWearable::setItemHandler(std::function<void(const Bytes&)> handler) {
    std::lock_guard lock(mutex_);
    itemHandler_ = std::move(handler);
}

void VirtualWearable::setWriteHandler(const BluetoothUUID& characteristic,
                                      std::function<void(const SimulatedWrite&)> handler) {
    std::lock_guard lock(mutex_);
    writeHandlers_[characteristic] = std::move(handler);
}

void VirtualWearable::setRawWriteHook(RawWriteHook hook) {
    std::lock_guard lock(mutex_);
    rawWriteHook_ = std::move(hook);
}

void VirtualWearable::setRawItemHandler(std::uint8_t firstByte, std::function<void(const Bytes&)> handler) {
    std::lock_guard lock(mutex_);
    rawItemHandlers_[firstByte] = std::move(handler);
}

void VirtualWearable::setItemClaim(const std::string& player, ItemClaim claim) {
    std::lock_guard lock(mutex_);
    // Copy-on-write: a snapshot that handleItem took earlier keeps iterating the old vector
    // untouched.
    auto claims = std::make_shared<std::vector<Claim>>(*claims_);
    auto it =
        std::find_if(claims->begin(), claims->end(), [&](const Claim& c) { return c.player == player; });
    if (it != claims->end()) {
        // An existing player keeps its place in the order, and only its claim changes. Claims are
        // tried front to back.
        it->claim = std::move(claim);
    } else {
        claims->push_back({player, std::move(claim)});
    }
    claims_ = std::move(claims);
}

void VirtualWearable::reserveExchange(const std::string& exchange, const std::string& player,
                                      std::weak_ptr<const void> holder) {
    std::lock_guard lock(mutex_);
    auto [it, added] = reservations_.try_emplace(exchange, Reservation{player, holder});
    if (added) return;
    // A different player may only take over once the previous holder has expired. For example, A
    // holds "x" while alive and B asking for "x" throws; after A's holder is destroyed, B replaces
    // it.
    if (it->second.player != player && !it->second.holder.expired()) {
        throw std::logic_error(player + " cannot be installed on this virtual wearable beside " +
                               it->second.player + ": both would take " + exchange +
                               ", and neither could tell the other's apart");
    }
    it->second = Reservation{player, std::move(holder)};
}

void VirtualWearable::takeTurn(const std::string& channel, const std::string& player) {
    std::lock_guard lock(mutex_);
    // The last player to take a channel's turn holds it, and hasTurn is false for a channel never
    // taken.
    turns_[channel] = player;
}

bool VirtualWearable::hasTurn(const std::string& channel, const std::string& player) const {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(channel);
    return it != turns_.end() && it->second == player;
}

void VirtualWearable::handleWrite(const SimulatedWrite& write) {
    // Writes to any other characteristic go to the handler registered for that characteristic; the
    // lookup ignores the service.
    if (write.service != service_ || write.characteristic != write_) {
        std::function<void(const SimulatedWrite&)> handler;
        {
            std::lock_guard lock(mutex_);
            auto it = writeHandlers_.find(write.characteristic);
            if (it != writeHandlers_.end()) handler = it->second;
        }
        // Called outside the lock, so a handler may call back into members that lock mutex_.
        if (handler) handler(write);
        return;
    }
    // Empty writes to the main characteristic are dropped before the hook and reassembly.
    if (write.data.empty()) return;
    RawWriteHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = rawWriteHook_;
    }
    // A hook that returns true consumes the write, which is then neither reassembled nor recorded.
    if (hook && hook(write.data)) return;
    std::optional<Bytes> item;
    {
        std::lock_guard lock(mutex_);
        // Each link reassembles on its own: a frame cut short by a lost link never merges into the
        // first frame of the next one.
        auto& state = reassembly_[write.link];
        // With nothing pending, a whole health request is taken as one item without going through
        // reassembly.
        if (!state.pending && isWholeHealthRequest(write.data)) {
            item = write.data;
        } else {
            // Continues the pending frame or starts a new one; an item comes out only when the
            // reassembler returns one.
            item = state.pending ? BLEPacketizer::reassembleNext(write.data, state)
                                 : BLEPacketizer::reassembleFirst(write.data, state);
        }
    }
    // Handled after the lock is released, because responders and handlers run inside handleItem.
    if (item) handleItem(*item);
}

void VirtualWearable::handleItem(const Bytes& item) {
    auto frame = BLEFrameParser{}.parse(item);
    Responder responder;
    std::shared_ptr<const std::vector<Claim>> claims;
    std::function<void(const Bytes&)> rawHandler;
    {
        std::lock_guard lock(mutex_);
        // Every item is recorded, whether it parses or not.
        items_.push_back(item);
        if (frame) {
            frames_.push_back(*frame);
            // Looked up by the item's first byte and the parsed command, matching the keys given
            // to respondWith.
            auto it = responders_.find({item[0], frame->command});
            if (it != responders_.end()) responder = it->second;
        } else {
            claims = claims_;
            auto raw = rawItemHandlers_.find(item[0]);
            // A handler registered for the item's first byte takes precedence over the general
            // item handler.
            rawHandler = raw != rawItemHandlers_.end() ? raw->second : itemHandler_;
        }
    }
    if (claims) {
        for (const auto& claim : *claims)
            if (claim.claim(item)) return;
    }
    if (rawHandler) rawHandler(item);
    if (!responder) return;
    // A parsed frame with no responder, or whose responder returns nothing, gets no answer.
    if (auto answer = responder(*frame)) deliver(*answer);
}

void VirtualWearable::deliver(const WearableAnswer& answer) {
    // No frames means nothing is sent, even when a delay is set.
    if (answer.frames.empty()) return;
    if (answer.delay.count() <= 0) {
        sendFrames(answer.frames);
        return;
    }
    // Scheduled on the centrals' own queues by the radio: the answer arrives when the clock
    // reaches it, ordered with everything else the centrals hear, and never after the link ended.
    std::vector<Bytes> packets;
    for (const auto& frame : answer.frames) {
        // All packets of all frames are queued in order as one delayed batch.
        for (auto& packet : packetizer_.packetize(frame)) packets.push_back(std::move(packet));
    }
    peripheral_->notifyAfter(answer.delay, notify_, std::move(packets));
}

void VirtualWearable::sendFrames(const std::vector<Bytes>& frames) {
    for (const auto& frame : frames) sendFrame(frame);
}

void VirtualWearable::sendFrame(const Bytes& frame) {
    // Each frame is cut into notifications by the packetizer built from notificationSize.
    for (const auto& packet : packetizer_.packetize(frame)) peripheral_->notify(notify_, packet);
}

void VirtualWearable::sendNotification(const Bytes& data) {
    // Sent as one notification exactly as given, without going through the packetizer.
    peripheral_->notify(notify_, data);
}

void VirtualWearable::sendCallTranslationAudio(const Bytes& packet) {
    peripheral_->notify(BluetoothUUID(kCallTranslationNotify), packet);
}

std::vector<BLEFrame> VirtualWearable::receivedFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<BLEFrame> VirtualWearable::receivedFrames(std::uint8_t header, std::uint8_t command) const {
    std::lock_guard lock(mutex_);
    std::vector<BLEFrame> selected;
    for (const auto& frame : frames_) {
        // Frames are filtered by the first raw byte as the header; frames with empty raw data
        // never match.
        if (!frame.rawData.empty() && frame.rawData[0] == header && frame.command == command)
            selected.push_back(frame);
    }
    return selected;
}

std::vector<Bytes> VirtualWearable::receivedData() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void VirtualWearable::clearReceived() {
    std::lock_guard lock(mutex_);
    // Only recorded traffic is cleared; reassembly state, responders, claims and handlers stay.
    frames_.clear();
    items_.clear();
}

}  // namespace qzble::sim
