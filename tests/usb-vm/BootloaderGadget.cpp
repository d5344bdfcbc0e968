// The simulated bootloader served on real USB endpoints through FunctionFS, so that the host
// side of the VM test talks to the same device model as the unit tests, across the kernel's
// USB stack.
//
//   pindrel-usb-gadget --ffs DIR --filler DIR [--flash 2550|2455] [--unplug-at N --udc FILE]
//                      [--dump PREFIX] [--interface-class N] [--timing off|realtime]
//
// It writes the descriptors of both functions, prints "gadget: ready" and then serves one
// reply per request. With --timing realtime it takes the simulated chip's time for each
// request (erase, write, read) before it replies, so that several boards on one host measure
// the host's parallelism rather than how fast the VM's CPU runs the model. On SIGTERM it
// writes PREFIX-flash.bin and PREFIX-eeprom.bin, and PREFIX-requests.txt with one line per
// request it served ("command address", hexadecimal), so that the test can tell which board
// each request reached, and exits.

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/sim/BootloaderModel.h"
#include "device/sim/SimTiming.h"

namespace {

using pindrel::BootloaderModel;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kFullSpeedPacket = 64;
constexpr std::uint16_t kHighSpeedPacket = 512;
constexpr std::size_t kReadBufferSize = 512; // FunctionFS rounds OUT reads up to whole packets
constexpr std::uint8_t kVendorClass = 0xFF;
// The filler's endpoints take the OUT endpoints that FunctionFS would otherwise hand out
// first on dummy_hcd (ep2out, ep7out, ep12out), leaving ep1out, address 0x01, for the
// bootloader; high-speed only, so a full-speed host never sees them.
constexpr int kFillerEndpoints = 3;
constexpr int kMaxConsecutiveErrors = 1000;
constexpr std::chrono::milliseconds kErrorPause{10};

void appendLe16(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void appendLe32(Bytes& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

void setLe32(Bytes& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

void appendInterface(Bytes& out, std::uint8_t endpoints, std::uint8_t interfaceClass)
{
    out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, endpoints, interfaceClass, 0, 0, 0});
}

void appendBulkEndpoint(Bytes& out, std::uint8_t address, std::uint16_t maxPacket)
{
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
    appendLe16(out, maxPacket);
    out.push_back(0);
}

// Version 2 descriptor blob: header, then the counts, then the descriptors of each speed.
Bytes descriptorBlob(std::uint32_t flags, const std::vector<std::pair<std::uint32_t, Bytes>>& speeds)
{
    Bytes out;
    appendLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    appendLe32(out, 0);
    appendLe32(out, flags);
    for (const auto& [count, descriptors] : speeds)
        appendLe32(out, count);
    for (const auto& [count, descriptors] : speeds)
        out.insert(out.end(), descriptors.begin(), descriptors.end());
    setLe32(out, 4, static_cast<std::uint32_t>(out.size()));
    return out;
}

Bytes bootloaderDescriptors(std::uint8_t interfaceClass)
{
    auto speed = [interfaceClass](std::uint16_t packet) {
        Bytes d;
        appendInterface(d, 2, interfaceClass);
        appendBulkEndpoint(d, 0x01, packet); // ep1: requests in
        appendBulkEndpoint(d, 0x82, packet); // ep2: replies out
        return d;
    };
    return descriptorBlob(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC,
                          {{3, speed(kFullSpeedPacket)}, {3, speed(kHighSpeedPacket)}});
}

Bytes fillerDescriptors()
{
    Bytes d;
    for (std::uint8_t i = 1; i <= kFillerEndpoints; ++i)
        appendBulkEndpoint(d, i, kHighSpeedPacket);
    return descriptorBlob(FUNCTIONFS_HAS_HS_DESC, {{kFillerEndpoints, d}});
}

Bytes noStrings()
{
    Bytes out;
    appendLe32(out, FUNCTIONFS_STRINGS_MAGIC);
    appendLe32(out, 16);
    appendLe32(out, 0); // strings
    appendLe32(out, 0); // languages
    return out;
}

[[noreturn]] void die(const std::string& what)
{
    std::cerr << "gadget: " << what << ": " << std::strerror(errno) << std::endl;
    std::exit(2);
}

bool writeAll(int fd, const Bytes& bytes)
{
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// ep0 stays open for the life of the function: closing it withdraws the descriptors.
int setUpFunction(const std::string& dir, const Bytes& descriptors)
{
    const int ep0 = open((dir + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0)
        die("open " + dir + "/ep0");
    if (!writeAll(ep0, descriptors))
        die("descriptors to " + dir);
    if (!writeAll(ep0, noStrings()))
        die("strings to " + dir);
    return ep0;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct Options {
    std::string ffs;
    std::string filler;
    std::string udc;
    std::string dump;
    std::uint32_t flashSize = BootloaderModel::kDefaultFlash;
    long unplugAt = 0;
    std::uint8_t interfaceClass = kVendorClass; // anything else makes a device that is not ours
    pindrel::SimTiming timing;
};

[[noreturn]] void usage()
{
    std::cerr << "usage: pindrel-usb-gadget --ffs DIR --filler DIR [--flash 2550|2455] [--unplug-at N --udc FILE] "
                 "[--dump PREFIX] [--interface-class N] [--timing off|realtime]"
              << std::endl;
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--ffs")
            o.ffs = value;
        else if (key == "--filler")
            o.filler = value;
        else if (key == "--udc")
            o.udc = value;
        else if (key == "--dump")
            o.dump = value;
        else if (key == "--unplug-at")
            o.unplugAt = std::stol(value);
        else if (key == "--interface-class")
            o.interfaceClass = static_cast<std::uint8_t>(std::stoul(value, nullptr, 0));
        else if (key == "--timing" && (value == "off" || value == "realtime"))
            o.timing.mode = value == "off" ? pindrel::SimTiming::Mode::Off : pindrel::SimTiming::Mode::RealTime;
        else if (key == "--flash" && pindrel::findTarget(value))
            o.flashSize = pindrel::findTarget(value)->flashSize;
        else {
            std::cerr << "gadget: unknown option " << key << " " << value << std::endl;
            usage();
        }
    }
    if (o.ffs.empty() || o.filler.empty() || (o.unplugAt > 0 && o.udc.empty()))
        usage();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    BootloaderModel model(options.flashSize);
    std::mutex modelMutex;

    // SIGTERM is taken by a thread of its own, which waits for the request in hand to finish
    // and then writes the memories out.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGINT);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::thread([&] {
        int signal = 0;
        sigwait(&terminate, &signal);
        std::lock_guard lock(modelMutex);
        bool ok = true;
        if (!options.dump.empty()) {
            ok = writeFile(options.dump + "-flash.bin", model.flash()) &&
                 writeFile(options.dump + "-eeprom.bin", model.eeprom());
            std::ofstream served(options.dump + "-requests.txt");
            for (const auto& r : model.requests())
                served << std::hex << unsigned{r.command} << ' ' << r.address << '\n';
            ok = ok && static_cast<bool>(served);
        }
        std::cout << "gadget: requests " << model.requests().size() << " refused " << model.refused().size()
                  << (ok ? "" : " dump FAILED") << std::endl;
        std::_Exit(ok ? 0 : 2);
    }).detach();

    // The filler binds first so that it takes the endpoints in front of ours.
    [[maybe_unused]] const int fillerEp0 = setUpFunction(options.filler, fillerDescriptors());
    [[maybe_unused]] const int bootEp0 = setUpFunction(options.ffs, bootloaderDescriptors(options.interfaceClass));
    const int out = open((options.ffs + "/ep1").c_str(), O_RDWR);
    const int in = open((options.ffs + "/ep2").c_str(), O_RDWR);
    if (out < 0 || in < 0)
        die("open endpoints");
    std::cout << "gadget: ready" << std::endl;

    std::vector<std::uint8_t> request(kReadBufferSize);
    long served = 0;
    int errors = 0;
    while (true) {
        const ssize_t n = read(out, request.data(), request.size());
        if (n < 0) {
            // Unbound (ESHUTDOWN) or not yet enabled: the next read waits for the host again.
            if (++errors > kMaxConsecutiveErrors)
                die("read requests");
            // An unbound function may fail every read at once: without a pause the errors ran
            // out within milliseconds, before the test's SIGTERM could have the memories written.
            std::this_thread::sleep_for(kErrorPause);
            continue;
        }
        errors = 0;
        if (++served == options.unplugAt) {
            // The host is now waiting for this reply; pull the plug instead of answering.
            std::thread([udc = options.udc] { std::ofstream(udc) << "\n"; }).detach();
            std::cout << "gadget: unplugged at request " << served << std::endl;
            continue;
        }
        const std::span<const std::uint8_t> received(request.data(), static_cast<std::size_t>(n));
        Bytes reply;
        {
            std::lock_guard lock(modelMutex);
            reply = model.handle(received);
        }
        // The chip replies once the operation is done; the bus's own time comes from the bus.
        if (options.timing.mode == pindrel::SimTiming::Mode::RealTime)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(chipMs(options.timing, received)));
        if (!reply.empty() && !writeAll(in, reply))
            std::cerr << "gadget: reply to request " << served << " not taken: " << std::strerror(errno) << std::endl;
    }
}
