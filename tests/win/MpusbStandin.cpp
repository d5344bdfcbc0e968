// A stand-in for the vendor's USB DLL, built for the tests only: the six exports, served by
// the simulated bootloader, so that pindrel-cli.exe runs through its real DLL backend.
//   PINDREL_STANDIN_MEMORY  a file that keeps flash and EEPROM from one run to the next
//   PINDREL_STANDIN_FAULT   "unplug:N" or "writefail:N": that fault at exchange N
//   PINDREL_STANDIN_DEVICES "0": no board on the bus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "device/sim/SimulatedUsb.h"

namespace {

using pindrel::BootloaderModel;
using pindrel::SimFault;
using pindrel::SimulatedUsbLibrary;

std::string memoryFile()
{
    const char* path = std::getenv("PINDREL_STANDIN_MEMORY");
    return path ? path : "";
}

void load(BootloaderModel& model)
{
    const std::string path = memoryFile();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    auto& flash = model.flash();
    auto& eeprom = model.eeprom();
    if (std::fread(flash.data(), 1, flash.size(), file) == flash.size())
        std::fread(eeprom.data(), 1, eeprom.size(), file);
    std::fclose(file);
}

// Unused in the stand-in without _MPUSBClose, which saves nothing.
[[maybe_unused]] void save(const BootloaderModel& model)
{
    const std::string path = memoryFile();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(model.flash().data(), 1, model.flash().size(), file);
    std::fwrite(model.eeprom().data(), 1, model.eeprom().size(), file);
    std::fclose(file);
}

struct Standin {
    std::shared_ptr<BootloaderModel> model = std::make_shared<BootloaderModel>();
    SimulatedUsbLibrary usb;

    Standin()
    {
        load(*model);
        const char* devices = std::getenv("PINDREL_STANDIN_DEVICES");
        if (!devices || std::string(devices) != "0")
            usb.attach(model);
        if (const char* fault = std::getenv("PINDREL_STANDIN_FAULT")) {
            const std::string text(fault);
            const auto colon = text.find(':');
            const auto exchange = static_cast<std::uint32_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
            const std::string kind = text.substr(0, colon);
            usb.addFault({kind == "unplug" ? SimFault::Kind::Unplug : SimFault::Kind::WriteFail, exchange, 0});
        }
    }
};

Standin& standin()
{
    static Standin instance;
    return instance;
}

// The simulated library keeps its last error per thread; the DLL leaves it where Windows does.
template <typename Result> Result passError(Result result)
{
    ::SetLastError(standin().usb.lastError());
    return result;
}

HANDLE toHandle(pindrel::UsbHandle handle)
{
    return handle == pindrel::kInvalidHandle ? INVALID_HANDLE_VALUE
                                             : reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

pindrel::UsbHandle fromHandle(HANDLE handle)
{
    return static_cast<pindrel::UsbHandle>(reinterpret_cast<std::intptr_t>(handle));
}

std::mutex g_saveMutex;

} // namespace

extern "C" {

__declspec(dllexport) DWORD __cdecl _MPUSBGetDLLVersion()
{
    return standin().usb.MPUSBGetDLLVersion();
}

__declspec(dllexport) DWORD __cdecl _MPUSBGetDeviceCount(const char* deviceId)
{
    return passError(static_cast<DWORD>(standin().usb.MPUSBGetDeviceCount(deviceId)));
}

__declspec(dllexport) HANDLE
    __cdecl _MPUSBOpen(DWORD instance, const char* deviceId, const char* endpoint, DWORD direction, DWORD reserved)
{
    return passError(toHandle(standin().usb.MPUSBOpen(instance, deviceId, endpoint, direction, reserved)));
}

__declspec(dllexport) DWORD
    __cdecl _MPUSBWrite(HANDLE pipe, const void* data, DWORD length, DWORD* sent, DWORD timeoutMs)
{
    std::uint32_t count = 0;
    const DWORD ok =
        standin().usb.MPUSBWrite(fromHandle(pipe), static_cast<const std::uint8_t*>(data), length, &count, timeoutMs);
    if (sent)
        *sent = count;
    return passError(ok);
}

__declspec(dllexport) DWORD __cdecl _MPUSBRead(HANDLE pipe, void* data, DWORD length, DWORD* received, DWORD timeoutMs)
{
    std::uint32_t count = 0;
    const DWORD ok =
        standin().usb.MPUSBRead(fromHandle(pipe), static_cast<std::uint8_t*>(data), length, &count, timeoutMs);
    if (received)
        *received = count;
    return passError(ok);
}

#ifndef PINDREL_STANDIN_WITHOUT_CLOSE
__declspec(dllexport) void __cdecl _MPUSBClose(HANDLE pipe)
{
    standin().usb.MPUSBClose(fromHandle(pipe));
    // Each exchange ends with a close: the memory file holds what the chip holds.
    std::lock_guard lock(g_saveMutex);
    save(*standin().model);
}
#endif

} // extern "C"
