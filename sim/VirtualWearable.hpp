#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzble/link/BLEFrame.hpp"
#include "qzble/link/BLEPacketizer.hpp"
#include "qzble/model/BLEServiceConfiguration.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "qzble/support/Bytes.hpp"
#include "qzble/support/UUID.hpp"
#include "sim/WearableFrames.hpp"

namespace qzble::sim {

/// How a virtual wearable shows itself on the air.
struct VirtualWearableConfig {
    UUID identifier = UUID::random();
    /// The device name; also the advertised local name unless `localName` is set.
    std::string name = "QZ Watch";
    std::optional<std::string> localName;
    std::int64_t rssi = -55;

    // Manufacturer data: vendor marker, device kind, MAC, one unused byte, code name.
    std::uint8_t vendorMarker = 0xFF;  // the "micro" vendor
    std::uint8_t deviceKind = 0xF0;    // a watch
    /// Puts the kind before the marker, as some devices do.
    bool kindFirst = false;
    std::array<std::uint8_t, 6> mac{0xC4, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string codeName = "QZW1";

    /// The command channel: the Nordic UART-like profile, or `BLEServiceConfiguration::isp()`.
    BLEServiceConfiguration profile = BLEServiceConfiguration::nordicUART();
    /// Also offers the firmware-update service "FF12" (start FF13, notify FF14, data FF15).
    bool withFotaService = false;
    /// Also offers the call-translation audio service "00000001-…" (write 00000002, notify
    /// 00000004); `callTranslationAudioNotifyUUID` streams on it.
    bool withCallTranslationService = false;
    /// Largest notification; longer frames go out as a first packet and continuations of a
    /// sequence byte and the rest, as the device protocol cuts them.
    std::size_t notificationSize = 20;

    WearableInfo info;
};

/// What the wearable does with one request: send these frames (none: no answer), after `delay`
/// on the installed clock.
struct WearableAnswer {
    std::vector<Bytes> frames;
    std::chrono::nanoseconds delay{0};
};

/// A simulated watch on a SimulatedRadio that speaks the device protocol: it reassembles the
/// packets written to its command channel into frames, records every frame, and answers each
/// request from a table keyed by the request's header and command bytes. It starts with answers
/// to the system commands (built from its `WearableInfo`); tests and later protocol layers add or
/// replace entries. Answers and pushed frames are cut into notifications as a device does.
///
/// Safe to use from any thread. Responders run on the queue of the central that wrote the
/// request (or, for delayed answers, never: only the prepared frames are sent later); they must
/// not block. Destroying the wearable takes it off the air.
class VirtualWearable : public std::enable_shared_from_this<VirtualWearable> {
  public:
    /// Returns the answer to `request`, or nothing for no answer.
    using Responder = std::function<std::optional<WearableAnswer>(const BLEFrame& request)>;

    static std::shared_ptr<VirtualWearable> make(std::shared_ptr<platform::SimulatedRadio> radio,
                                                 VirtualWearableConfig config = {});
    ~VirtualWearable();
    VirtualWearable(const VirtualWearable&) = delete;
    VirtualWearable& operator=(const VirtualWearable&) = delete;

    const UUID& identifier() const { return config_.identifier; }
    const VirtualWearableConfig& config() const { return config_; }
    /// The device on the air, for radio scripts (connect failures, link loss, ...).
    const std::shared_ptr<platform::SimulatedPeripheral>& peripheral() const { return peripheral_; }
    platform::BluetoothUUID serviceUUID() const { return service_; }
    platform::BluetoothUUID writeUUID() const { return write_; }
    platform::BluetoothUUID notifyUUID() const { return notify_; }

    /// The manufacturer data the wearable advertises for `config`.
    static Bytes manufacturerData(const VirtualWearableConfig& config);

    WearableInfo info() const;
    void setInfo(WearableInfo info);

    // ---- answers ----
    /// Answers every request with this header and command the same way.
    void respond(std::uint8_t header, std::uint8_t command, WearableAnswer answer);
    void respondWith(std::uint8_t header, std::uint8_t command, Responder responder);
    /// Records such requests and never answers them.
    void neverAnswer(std::uint8_t header, std::uint8_t command);

    // ---- sending ----
    /// Notifies `frame` on the command channel, cut into notifications.
    void sendFrame(const Bytes& frame);
    /// Notifies `data` as one notification, unchanged.
    void sendNotification(const Bytes& data);
    /// Notifies one call-translation audio packet on the audio service, unchanged.
    void sendCallTranslationAudio(const Bytes& packet);

    // ---- what it received ----
    /// Every whole frame received on the command channel, in order.
    std::vector<BLEFrame> receivedFrames() const;
    std::vector<BLEFrame> receivedFrames(std::uint8_t header, std::uint8_t command) const;
    /// Every reassembled item, frames or not.
    std::vector<Bytes> receivedData() const;
    void clearReceived();

    /// Sees every write to the command channel before it is joined into frames; a hook that
    /// returns true takes the write away from the frame path (for data that is not framed, such
    /// as raw watch-face blocks). Runs outside the wearable's lock.
    using RawWriteHook = std::function<bool(const Bytes& write)>;
    void setRawWriteHook(RawWriteHook hook);
    /// Sees every reassembled item of the command channel that is not a frame (the block
    /// protocol's packets and answers) and that no claim and no handler of its first byte takes,
    /// after it is recorded; runs like a responder.
    void setItemHandler(std::function<void(const Bytes&)> handler);

    /// Offered every reassembled item of the command channel that is not a frame, before the
    /// handler of its first byte; returns true when the item belongs to an exchange of its player,
    /// which then takes it: no later claim or handler sees it. So players whose exchanges share
    /// first bytes (the block protocol's 0xA0/0xA1/0xB0/0xB1) can all be installed: each claims
    /// its own, and the handler of the first byte gets what none claimed. Runs like a responder.
    using ItemClaim = std::function<bool(const Bytes& item)>;
    /// Adds `claim` for `player`, asked after the claims added before; a claim set again for the
    /// same player replaces the earlier one in its place.
    void setItemClaim(const std::string& player, ItemClaim claim);

    /// Reserves `exchange` on this wearable for `player`, for as long as `holder` lives. A player
    /// reserves what another could not tell apart from its own exchanges, so that installing
    /// both fails at once instead of one of them silently taking the other's frames. Throws
    /// std::logic_error, naming both players, while another player holds it; the same player
    /// (installed again) takes it over.
    void reserveExchange(const std::string& exchange, const std::string& player,
                         std::weak_ptr<const void> holder);

    /// Exchanges that the phone answers (files the watch sends it) take turns on `channel`: the
    /// player that starts one takes the turn, and the one it took it from no longer claims the
    /// phone's answers, as a watch gives up a file the phone left unanswered when it sends the next.
    void takeTurn(const std::string& channel, const std::string& player);
    bool hasTurn(const std::string& channel, const std::string& player) const;

    /// Handles writes to another characteristic than the command channel's write characteristic.
    void setWriteHandler(const platform::BluetoothUUID& characteristic,
                         std::function<void(const platform::SimulatedWrite&)> handler);
    /// Hands every item of the command channel that starts with `firstByte`, is not a frame and
    /// that no claim takes to `handler` (outside the wearable's lock), for protocols of raw packets.
    void setRawItemHandler(std::uint8_t firstByte, std::function<void(const Bytes&)> handler);

  private:
    struct Token {};

  public:
    VirtualWearable(Token, std::shared_ptr<platform::SimulatedRadio> radio, VirtualWearableConfig config);

  private:
    using Key = std::pair<std::uint8_t, std::uint8_t>;

    void installSystemAnswers();
    void handleWrite(const platform::SimulatedWrite& write);
    void handleItem(const Bytes& item);
    void deliver(const WearableAnswer& answer);
    void sendFrames(const std::vector<Bytes>& frames);

    std::shared_ptr<platform::SimulatedRadio> radio_;
    const VirtualWearableConfig config_;
    const platform::BluetoothUUID service_;
    const platform::BluetoothUUID write_;
    const platform::BluetoothUUID notify_;
    const BLEPacketizer packetizer_;
    std::shared_ptr<platform::SimulatedPeripheral> peripheral_;

    mutable std::mutex mutex_;
    WearableInfo info_;
    std::map<Key, Responder> responders_;
    std::map<std::uint64_t, FrameReassemblyState> reassembly_;  // per link
    std::vector<BLEFrame> frames_;
    std::vector<Bytes> items_;
    std::map<platform::BluetoothUUID, std::function<void(const platform::SimulatedWrite&)>> writeHandlers_;
    RawWriteHook rawWriteHook_;
    std::function<void(const Bytes&)> itemHandler_;
    std::map<std::uint8_t, std::function<void(const Bytes&)>> rawItemHandlers_;
    struct Claim {
        std::string player;
        ItemClaim claim;
    };
    // Replaced whole on change: an item takes the current list without copying a claim.
    std::shared_ptr<const std::vector<Claim>> claims_ = std::make_shared<const std::vector<Claim>>();
    struct Reservation {
        std::string player;
        std::weak_ptr<const void> holder;
    };
    std::map<std::string, Reservation> reservations_;
    std::map<std::string, std::string> turns_;  // channel to player
};

}  // namespace qzble::sim
