// Helper of the VM test.
//
//   pindrel-usbvm-driver firmware DIR   test firmware for both targets, and the program memory
//                                       the bootloader must hold after uploading it
//   pindrel-usbvm-driver bench N        per-exchange time of the device link through libusb
//                                       against a bare libusb loop, N exchanges a round, in
//                                       ten rounds taken turn about
//   pindrel-usbvm-driver bench-upload HEX  a whole 2550 upload with verify through the device
//                                       link against the bare loop doing the same exchanges

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "RecordingUsb.h"
#include "device/DeviceLink.h"
#include "device/TransportUsb.h"
#include "device/libusb/BareLibUsbLoop.h"
#include "device/libusb/LibUsbTransport.h"
#include "device/sim/BootloaderModel.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "protocol/Bootloader.h"
#include "protocol/Upload.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

namespace {

using namespace pindrel;

constexpr int kRecordSize = 16;
constexpr std::uint32_t kHoleEvery = 0x1000; // some blank stretches, which must read back as 0xFF
constexpr std::uint32_t kHoleSize = 0x120;
constexpr int kBenchRounds = 10;
constexpr int kUploadRuns = 3;
constexpr int kWarmUp = 50;
constexpr int kReadRequestLength = 5;
constexpr int kReadReplyLength = kHeaderSize + kChunkSize;

std::unique_ptr<UsbLibrary> libusbLibrary()
{
    return std::make_unique<TransportUsb>(makeLibUsbTransport());
}

std::uint8_t firmwareByte(std::uint32_t address, std::uint32_t seed)
{
    std::uint32_t x = (address + 1) * 2654435761u ^ seed;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<std::uint8_t>(x & 0xFF);
}

bool inHole(std::uint32_t address)
{
    return address % kHoleEvery >= kHoleEvery - kHoleSize;
}

std::string hexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data)
{
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", byte & 0xFFu);
        line += text;
        sum += byte;
    };
    put(static_cast<unsigned>(data.size()));
    put(offset >> 8u);
    put(offset & 0xFFu);
    put(type);
    for (const std::uint8_t b : data)
        put(b);
    put((0x100u - (sum & 0xFFu)) & 0xFFu);
    return line + "\r\n";
}

// The firmware covers 0x800 to the target's last byte, with holes; the bootloader must then
// hold its own code below 0x800, the firmware's bytes, and 0xFF in the holes.
// Also the chip list, one name per line, so that the VM's steps follow the table.
int writeFirmware(const std::string& dir)
{
    std::ofstream targets(dir + "/targets", std::ios::binary);
    for (const Target& t : kTargets)
        targets << t.name << "\n";
    if (!targets.flush()) {
        std::cerr << "cannot write the chip list into " << dir << std::endl;
        return 1;
    }
    for (const Target& t : kTargets) {
        const auto end = static_cast<std::uint32_t>(t.uploadEnd);
        const std::uint32_t seed = t.flashSize;
        std::ofstream hex(dir + "/fw-" + std::string(t.name) + ".hex", std::ios::binary);
        hex << hexRecord(4, 0, {0, 0});
        for (std::uint32_t a = UploadStart; a <= end; a += kRecordSize) {
            std::vector<std::uint8_t> data;
            for (std::uint32_t i = a; i < a + kRecordSize && i <= end; ++i)
                if (!inHole(i))
                    data.push_back(firmwareByte(i, seed));
            if (data.size() == kRecordSize)
                hex << hexRecord(0, static_cast<std::uint16_t>(a), data);
        }
        hex << hexRecord(1, 0, {});

        std::vector<std::uint8_t> flash(t.flashSize, 0xFF);
        for (std::uint32_t a = 0; a < t.flashSize; ++a) {
            if (a < BootloaderModel::kBootloaderEnd)
                flash[a] = BootloaderModel::bootloaderByte(a);
            else if (a <= end && !inHole(a))
                flash[a] = firmwareByte(a, seed);
        }
        std::ofstream bin(dir + "/expected-" + std::string(t.name) + "-flash.bin", std::ios::binary);
        bin.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
        if (!hex || !bin) {
            std::cerr << "cannot write the test firmware into " << dir << std::endl;
            return 1;
        }
    }
    return 0;
}

// Read requests walk the write pass's range so neither side reads one address only.
int readRequest(int i, std::span<unsigned char> out)
{
    out[kCommandByte] = CmdReadFlash;
    out[kLengthByte] = kChunkSize;
    setRequestAddress(out, UploadStart + (i * kChunkSize) % (kTargets[1].uploadEnd + 1 - UploadStart));
    return kReadRequestLength;
}

int bench(int exchanges)
{
    // A library of its own for each round: it keeps the device claimed for a moment after the
    // last exchange, and the bare loop needs to claim it next.
    auto linkRound = [&](int count) -> std::optional<double> {
        auto usb = libusbLibrary();
        LineLog log;
        NullMessageBox box;
        DeviceLink link(*usb, log, box);
        link.DevicePresent = true;
        // Starting libusb and opening the device are left out of the time, as in the bare loop.
        readRequest(0, link.SendBuffer);
        if (link.TransferPacket(kReadRequestLength, kReadReplyLength) != kResultOk)
            return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            readRequest(i, link.SendBuffer);
            if (link.TransferPacket(kReadRequestLength, kReadReplyLength) != kResultOk) {
                std::cout << "-- bench: link exchange " << i << " failed, last error " << link.lastPipeError()
                          << std::endl;
                return std::nullopt;
            }
        }
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    auto bareRound = [&](int count) -> std::optional<double> {
        std::string error;
        const auto micros = libusb::bareLoopMicros(
            count, readRequest, [](int) { return kReadReplyLength; }, error);
        if (!micros)
            std::cout << "-- bench: bare loop: " << error << std::endl;
        return micros;
    };

    if (!linkRound(kWarmUp) || !bareRound(kWarmUp))
        return 1;
    double linkMicros = 0;
    double bareMicros = 0;
    std::vector<double> ratios;
    // Interleaved rounds, so that a slow stretch of the VM weighs on both sides alike; the
    // median of the rounds' ratios leaves out a round that a busy host spoilt.
    for (int round = 0; round < kBenchRounds; ++round) {
        const auto l = linkRound(exchanges);
        const auto b = bareRound(exchanges);
        if (!l || !b)
            return 1;
        linkMicros += *l;
        bareMicros += *b;
        ratios.push_back(*l / *b);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = (ratios[ratios.size() / 2] + ratios[(ratios.size() - 1) / 2]) / 2;
    // Where the link's time goes beyond the transfers: the pipes opened and closed around each
    // exchange, and a clock read (the idle release takes one per exchange).
    double pipesMicros = 0;
    double clockMicros = 0;
    {
        auto usb = libusbLibrary();
        const Board board = usb->boardAt(0, DeviceIdString);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i) {
            const UsbHandle w = usb->openBoard(board, DeviceIdString, EndpointName, kWriteDirection);
            const UsbHandle r = usb->openBoard(board, DeviceIdString, EndpointName, kReadDirection);
            usb->MPUSBClose(w);
            usb->MPUSBClose(r);
        }
        const auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < exchanges; ++i)
            std::chrono::steady_clock::now();
        const auto end = std::chrono::steady_clock::now();
        pipesMicros = std::chrono::duration<double, std::micro>(middle - start).count() / exchanges;
        clockMicros = std::chrono::duration<double, std::micro>(end - middle).count() / exchanges;
    }
    std::cout << "-- bench: opening and closing both pipes " << pipesMicros << " us, a clock read " << clockMicros
              << " us" << std::endl;

    const double n = double{kBenchRounds} * exchanges;
    char line[200];
    std::snprintf(line, sizeof line,
                  "-- bench: %d exchanges each: device link %.1f us, bare libusb %.1f us per exchange; ratio %.3f "
                  "(median of %d rounds; of the sums %.3f)",
                  kBenchRounds * exchanges, linkMicros / n, bareMicros / n, median, kBenchRounds,
                  linkMicros / bareMicros);
    std::cout << line << std::endl;
    return 0;
}

// The upload as pindrel-cli makes it, its exchanges noted; then the bare loop sends the same
// requests to the same gadget. The upload's result is checked, so the figure is of a good one.
int benchUpload(const std::string& hexPath)
{
    const auto image = readHexImage(hexPath);
    if (!image) {
        std::cout << "-- bench-upload: cannot read " << hexPath << std::endl;
        return 1;
    }
    std::vector<usbvm::RecordingUsb::Exchange> exchanges;
    // The upload through the link, its exchanges noted; nothing when it did not end well.
    auto linkUpload = [&]() -> std::optional<double> {
        auto real = libusbLibrary();
        usbvm::RecordingUsb usb(*real, exchanges);
        LineLog log;
        NullMessageBox box;
        NullGauge gauge;
        DeviceLink link(usb, log, box);
        NullBootPanel panel;
        // Detection and libusb's start are left out of the time, as in the bare loop.
        if (!CheckForUsbKorbat(link, panel)) {
            std::cout << "-- bench-upload: no bootloader" << std::endl;
            return std::nullopt;
        }
        exchanges.clear();
        const auto start = std::chrono::steady_clock::now();
        const UploadResult result = FlashImage(link, *image, kTargets[0], gauge);
        const double micros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (!result.ok()) {
            std::cout << "-- bench-upload: the upload failed: " << result.failure << std::endl;
            return std::nullopt;
        }
        return micros;
    };
    auto bareUpload = [&]() -> std::optional<double> {
        std::string error;
        const auto micros = libusb::bareLoopMicros(
            static_cast<int>(exchanges.size()),
            [&](int i, std::span<unsigned char> out) {
                const auto& request = exchanges[static_cast<std::size_t>(i)].request;
                std::copy(request.begin(), request.end(), out.begin());
                return static_cast<int>(request.size());
            },
            [&](int i) { return static_cast<int>(exchanges[static_cast<std::size_t>(i)].replyLength); }, error);
        if (!micros)
            std::cout << "-- bench-upload: bare loop: " << error << std::endl;
        return micros;
    };
    // The best of three runs each, taken turn about: a busy host only ever makes a run slower.
    double linkMicros = 0;
    double bareMicros = 0;
    for (int run = 0; run < kUploadRuns; ++run) {
        const auto l = linkUpload();
        const auto b = l ? bareUpload() : std::nullopt;
        if (!l || !b)
            return 1;
        linkMicros = run == 0 ? *l : std::min(linkMicros, *l);
        bareMicros = run == 0 ? *b : std::min(bareMicros, *b);
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "-- bench-upload: 2550 upload with verify, %zu exchanges: device link %.2f s, bare libusb %.2f s "
                  "(best of %d); upload ratio %.3f",
                  exchanges.size(), linkMicros / 1e6, bareMicros / 1e6, kUploadRuns, linkMicros / bareMicros);
    std::cout << line << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "firmware" && argc == 3)
        return writeFirmware(argv[2]);
    if (command == "bench" && argc == 3)
        return bench(std::stoi(argv[2]));
    if (command == "bench-upload" && argc == 3)
        return benchUpload(argv[2]);
    std::cerr << "usage: pindrel-usbvm-driver firmware DIR | bench N | bench-upload HEX" << std::endl;
    return 2;
}
