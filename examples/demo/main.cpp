// QZBLECore demo: what a host does with a watch, against a virtual wearable on the simulated
// radio. It scans, connects, sets the watch's clock, sends a weather report, syncs today's health
// data and prints a summary, installs a watch face while showing its progress, and disconnects.
// Every line the library logs reaches the host logger below (the library itself prints nothing),
// which shows warnings and errors.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "qzble/QZBLECore.hpp"
#include "qzble/platform/simulated/SimulatedRadio.hpp"
#include "sim/VirtualWearable.hpp"
#include "sim/WearableFileTransfer.hpp"
#include "sim/WearableHandshake.hpp"
#include "sim/WearableHealth.hpp"

namespace {

using namespace qzble;
using std::chrono::system_clock;

/// Standard output shared by the host and the logger; a progress line stays open (rewritten in
/// place) until the next whole line.
class Console {
  public:
    // If a progress line is still open, a newline is printed first so the new line does not
    // overwrite it after the carriage return. The flush makes each line appear at once even when
    // standard output is buffered.
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::printf("%s%s\n", progressOpen_ ? "\n" : "", text.c_str());
        progressOpen_ = false;
        std::fflush(stdout);
    }
    // The leading carriage return puts each report over the previous one on the same line. No
    // newline is printed, so progressOpen_ tells the next line() to end the progress line first.
    void progress(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::printf("\r%s", text.c_str());
        progressOpen_ = true;
        std::fflush(stdout);
    }

  private:
    // Held around both the printf and the flag, so host lines, logger lines and progress lines
    // keep the open-progress state consistent with what was printed.
    std::mutex mutex_;
    bool progressOpen_ = false;
};

// The single console used by the steps, the logger and the host functions alike.
Console console;

// The leading newline leaves a blank line before each step heading.
void step(const std::string& text) {
    console.line("\n== " + text);
}

/// The host's logger: warnings and errors on standard output (a host would keep the rest for a
/// bug report).
class ConsoleLogger final : public QZBLELogger {
  public:
    using QZBLELogger::log;
    // Lines that isLoggable rejects are dropped. The indented prefix sets log lines apart from the
    // step output.
    void log(QZBLELogLevel level, const std::string& message) override {
        if (isLoggable(level)) console.line("  log " + std::string(toString(level)) + "  " + message);
    }
    // Only two levels pass, so informational and debug messages never reach the console.
    bool isLoggable(QZBLELogLevel level) const override {
        return level == QZBLELogLevel::warning || level == QZBLELogLevel::error;
    }
};

// ---- the device side: a watch with a few hours of today's data ---------------------------------

struct VirtualWatch {
    std::shared_ptr<sim::VirtualWearable> wearable;
    std::shared_ptr<sim::WearableHandshake> handshake;
    std::shared_ptr<sim::WearableHealth> health;
    std::shared_ptr<sim::WearableFileTransfer> files;
};

// The year is stored as an offset from 2000 in one byte, so 2025 becomes 25; this fits years 2000
// to 2255. Seconds are not carried.
sim::WearableDateTime watchTime(const CalendarComponents& c, int hour, int minute) {
    return {static_cast<std::uint8_t>(c.year - 2000), static_cast<std::uint8_t>(c.month),
            static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(minute)};
}

// The watch is built on the radio before the client exists, so the later scan can find it. Its
// file side checks transfers with the modbus checksum.
VirtualWatch makeWatch(const std::shared_ptr<platform::SimulatedRadio>& radio,
                       const CalendarComponents& today) {
    sim::VirtualWearableConfig config;
    config.name = "QZ Watch 7";
    config.notificationSize = 244;  // the watch negotiates a large MTU
    VirtualWatch watch;
    watch.wearable = sim::VirtualWearable::make(radio, config);
    watch.handshake = sim::WearableHandshake::install(watch.wearable, {});
    watch.health = sim::WearableHealth::install(*watch.wearable);
    sim::WearableFileTransferConfig files;
    files.checksum = FileTransferChecksumAlgorithm::modbus;
    watch.files = sim::WearableFileTransfer::install(watch.wearable, files);

    // Hourly summaries of the hours so far today (at most four), and last night's sleep.
    const int hours[] = {today.hour - 3, today.hour - 2, today.hour - 1, today.hour};
    const std::uint8_t heartRates[] = {64, 71, 88, 76};
    for (int i = 0; i < 4; ++i) {
        // Hours before midnight are skipped. At 01:20, for example, indices 0 and 1 give hours -2
        // and -1, so only hours 0 and 1 are stored.
        if (hours[i] < 0) continue;
        const auto at = watchTime(today, hours[i], 0);
        // Steps grow by 350 per index, from 900 to 1950. Each record's second figure is steps /
        // 20, for example 900 / 20 = 45.
        const auto steps = static_cast<std::uint32_t>(900 + 350 * i);
        watch.health->storeRecord(
            at, sim::HealthFrames::storedHourlySummary(at, steps, steps / 20, heartRates[i]));
    }
    // Both sleep segments are filed under today's midnight, one starting at 00:40 and one at
    // 04:15.
    watch.health->storeSleep(watchTime(today, 0, 0),
                             sim::HealthFrames::sleepSegment(watchTime(today, 0, 40), 1, 215));
    watch.health->storeSleep(watchTime(today, 0, 0),
                             sim::HealthFrames::sleepSegment(watchTime(today, 4, 15), 2, 150));
    return watch;
}

// ---- the host ------------------------------------------------------------------------------------

QZWeatherReport weatherReport() {
    QZWeatherReport report;
    report.cityName = "Lisbon";
    report.days = {{21, 14, 1, 6, 1016, {}}, {23, 15, 1, 7, 1014, {}}, {19, 13, 3, 4, 1009, {}}};
    report.altitude = 40;
    return report;
}

/// Syncs today's records and waits until the watch has sent them all.
void printTodaysHealth(QZBLESession& session, system_clock::time_point midnight) {
    auto& events = session.health()->events();
    session.health()->syncData(midnight);
    std::int64_t steps = 0;
    std::int64_t calories = 0;
    std::int64_t lastHeartRate = 0;
    std::int64_t sleepMinutes = 0;
    // The loop ends on AllDataComplete, or when the stream yields nothing more. Steps and calories
    // are summed over the hours, while the heart rate is the last hour's value and not an average.
    while (auto event = events.next()) {
        if (auto* hour = event->get_if<HealthDataEvent::OnHourData>()) {
            steps += hour->record->step;
            calories += hour->record->cal;
            lastHeartRate = hour->record->heart;
        } else if (auto* sleep = event->get_if<HealthDataEvent::SleepRecord>()) {
            sleepMinutes += sleep->record.durationMinutes;
        } else if (event->is<HealthDataEvent::AllDataComplete>()) {
            break;
        }
    }
    // Sleep minutes are split with / and %, so 365 minutes print as "6 h 5 min".
    console.line("steps " + std::to_string(steps) + ", " + std::to_string(calories) + " kcal, heart rate " +
                 std::to_string(lastHeartRate) + " bpm, slept " + std::to_string(sleepMinutes / 60) + " h " +
                 std::to_string(sleepMinutes % 60) + " min");
}

void installWatchFace(QZBLESession& session, const std::filesystem::path& file) {
    // The size on disk goes to install and also serves as the total in each progress line.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    auto progress = session.dial()->install(file.string(), QZTransferAdapterKind::fileTrans, size);
    while (auto report = progress.next()) {
        const auto percent = report->percent();
        // The bar is 20 characters, each '#' worth 5 percent: at 47 % it shows 9 '#' and 11 '.'.
        // The trailing spaces cover leftover characters when a report is shorter than the one
        // before.
        console.progress("  watch face [" + std::string(static_cast<std::size_t>(percent / 5), '#') +
                         std::string(static_cast<std::size_t>(20 - percent / 5), '.') + "] " +
                         std::to_string(percent) + "% " + std::to_string(report->sentBytes) + "/" +
                         std::to_string(size) + " bytes, " + std::string(toString(report->state)) + "   ");
    }
}

int run() {
    const auto now = system_clock::now();
    const auto today = TimeZone::current().components(now);
    // Midnight is now minus the local hour, minute and second, so at 14:05:30 it is 14 h 5 min 30
    // s earlier; any fraction of a second is kept.
    const auto midnight = now - std::chrono::hours(today.hour) - std::chrono::minutes(today.minute) -
                          std::chrono::seconds(today.second);

    auto radio = platform::SimulatedRadio::make(platform::ManagerState::poweredOn);
    const auto watch = makeWatch(radio, today);

    QZBLEConfig config;
    config.logger = std::make_shared<ConsoleLogger>();
    config.connectUserId = "demo-user";
    // Scan and connect therefore run over the simulated radio, reaching the watch made above.
    config.centralManagerFactory = radio;  // the virtual air stands in for the phone's Bluetooth
    auto client = QZBLEClient::make(config);

    step("Scan for a QZ device");
    QZScanOptions scanOptions;
    scanOptions.timeout = 5.0;
    scanOptions.nameFilters = {"qz"};
    auto scan = client->scan(scanOptions);
    // Only the first result is used. After stopScan, the rest of the stream is read until it ends,
    // so the scan has finished before connecting.
    const auto device = scan.next();
    client->stopScan();
    while (scan.next()) {
    }
    // Nothing matched within the 5-second timeout, so the demo exits with 1.
    if (!device) {
        console.line("no device found");
        return 1;
    }
    console.line("found " + device->name + " mac=" + device->mac.value_or("?") +
                 " rssi=" + std::to_string(device->rssi));

    step("Connect: handshake and pairing");
    auto session = client->connect(*device, client->defaultConnectOptions());
    const auto info = session->deviceInfo()->current();
    console.line("connected firmware=" + info.firmwareVersion.value_or("?") +
                 " battery=" + std::to_string(session->refreshBattery().percent) + "%");

    step("Set the time and send the weather");
    session->device()->syncTime(system_clock::now(), TimeZone::current());
    session->weather()->sendWeather(weatherReport());
    // Six bytes hold "HH:MM" and the terminating null.
    char clock[6];
    std::snprintf(clock, sizeof clock, "%02d:%02d", today.hour, today.minute);
    console.line("clock set to " + std::string(clock) + " " + TimeZone::current().identifier() +
                 ", three days of Lisbon weather sent");

    step("Sync today's health data");
    printTodaysHealth(*session, midnight);

    step("Install a watch face");
    const auto face = std::filesystem::temp_directory_path() / "qzble-demo-face.bin";
    {
        std::ofstream out(face, std::ios::binary);
        for (int i = 0; i < 6 * 1024; ++i) out.put(static_cast<char>(i * 31));
    }
    installWatchFace(*session, face);
    std::filesystem::remove(face);
    // Read from the watch side, so this confirms what arrived; back() is the most recently
    // received file.
    const auto received = watch.files->receivedFiles();
    if (!received.empty())
        console.line("the watch has " + received.back().name + " (" + std::to_string(received.back().length) +
                     " bytes, CRC checked)");

    step("Disconnect");
    // The session is disconnected by its ID through the client, then checked, and the client is
    // closed last.
    client->disconnect(session->sessionID());
    console.line(session->isDisconnected() ? "disconnected" : "still connected");
    client->close();
    console.line("\ndone");
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo failed: %s\n", error.what());
        return 1;
    }
}
