// pindrel-bench: how close an upload comes to what the device and the bus allow, what the
// fast mode saves, how several boards share the host, and how fast HEX files load.
// Prints one "name value" line per figure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "image/HexLoader.h"
#include "image/HexWriter.h"
#include "image/Pic.h"
#include "protocol/Upload.h"
#include "report/Frontend.h"
#include "report/Log.h"

using namespace pindrel;
using Clock = std::chrono::steady_clock;

namespace {

class QuietLog : public Log {
  protected:
    void appendLine(std::string_view) override {}
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<TPIC> firmware(std::int32_t length, int seed)
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    for (std::int32_t a = UploadStart; a < UploadStart + length; ++a)
        image->Flash[static_cast<std::size_t>(a)] = (a * 31 + seed * 7) & 0xFF;
    return image;
}

// Modelled and host seconds of one upload on a device in virtual time.
struct Cost {
    double modelled = 0;
    double host = 0;
    double total() const { return modelled + host; }
};

Cost flashOnce(SimulatedUsbLibrary& usb, const TPIC& image, bool fast)
{
    QuietLog log;
    NullMessageBox box;
    NullGauge gauge;
    DeviceLink link(usb, log, box);
    link.BootloaderPresent = true;
    const double before = usb.virtualTimeUs();
    const auto start = Clock::now();
    const UploadResult result = FlashImage(link, image, kTargets[0], gauge, UploadOptions{fast});
    const double host = secondsSince(start);
    if (!result.ok()) {
        std::fprintf(stderr, "pindrel-bench: upload failed\n");
        std::exit(1);
    }
    return {(usb.virtualTimeUs() - before) / 1e6, host};
}

SimulatedUsbLibrary& virtualDevice(std::unique_ptr<SimulatedUsbLibrary>& usb)
{
    usb = std::make_unique<SimulatedUsbLibrary>();
    usb->attach();
    SimTiming timing;
    timing.mode = SimTiming::Mode::Virtual;
    usb->setTiming(timing);
    return *usb;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string writeHex(const std::filesystem::path& path, std::uint32_t address, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((address + i * 7) & 0xFF);
    const HexSegment segment{address, bytes};
    writeIntelHexFile(path.string(), std::span(&segment, 1));
    return path.string();
}

#ifdef PINDREL_CLI_PATH
// Wall seconds of one pindrel-cli run; the run must succeed.
double timeCli(const std::string& arguments)
{
    const std::string command = std::string(PINDREL_CLI_PATH) + " " + arguments + " >/dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "pindrel-bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
    return secondsSince(start);
}
#endif

void print(const char* name, double value, const char* note = "")
{
    std::printf("%s %.3f%s\n", name, value, note);
}

} // namespace

int main()
{
    std::unique_ptr<SimulatedUsbLibrary> usb;

    // Full sweep of a 2550 against its modelled bound.
    {
        SimulatedUsbLibrary& device = virtualDevice(usb);
        const Cost full = flashOnce(device, *firmware(0x6000, 1), false);
        print("host_overhead_ratio", full.total() / full.modelled);
        print("full_upload_modelled_s", full.modelled);
        print("full_upload_host_s", full.host);
    }

    // Re-flashing what the device already holds.
    {
        SimulatedUsbLibrary& device = virtualDevice(usb);
        auto image = firmware(0x6000, 1);
        flashOnce(device, *image, false);
        const Cost full = flashOnce(device, *image, false);
        const Cost fast = flashOnce(device, *image, true);
        print("fast_identical_speedup", full.total() / fast.total());
    }

    // A 4 KB firmware over a different 4 KB firmware.
    {
        SimulatedUsbLibrary& device = virtualDevice(usb);
        flashOnce(device, *firmware(0x1000, 1), false);
        const Cost full = flashOnce(device, *firmware(0x1000, 2), false);
        flashOnce(device, *firmware(0x1000, 1), false);
        const Cost fast = flashOnce(device, *firmware(0x1000, 2), true);
        print("fast_small_speedup", full.total() / fast.total());
    }

    const auto dir = std::filesystem::temp_directory_path() / "pindrel-bench";
    std::filesystem::create_directories(dir);

#ifdef PINDREL_CLI_PATH
    // Eight boards at once against one, each device taking the time a real board takes.
    {
        const std::string file = writeHex(dir / "firmware.hex", UploadStart, 0x1000);
        const double one = timeCli("--sim-timing realtime --sim-devices 1 --all flash " + file);
        const double eight = timeCli("--sim-timing realtime --sim-devices 8 --all flash " + file);
        print("parallel8_ratio", eight / one);
    }
#endif

    // Loading a file that fills the whole 128 KB program-memory window.
    {
        const std::string path = writeHex(dir / "full-128k.hex", 0, 0x20000);
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            const auto start = Clock::now();
            readHexImage(path);
            times.push_back(secondsSince(start));
        }
        const double seconds = median(times);
        const auto bytes = static_cast<double>(std::filesystem::file_size(path));
        char note[64];
        std::snprintf(note, sizeof note, "  (%.1f MB/s of HEX text)", bytes / seconds / 1e6);
        print("hex_load_ms", seconds * 1000.0, note);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
