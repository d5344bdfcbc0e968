#include "device/dll/MpusbDll.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "device/UsbBackendError.h"

namespace pindrel {

namespace {

// The six exports, as the device link relies on them: plain C calling convention (__cdecl,
// the only one on x64), DWORD a 32-bit unsigned, a pipe a HANDLE that is INVALID_HANDLE_VALUE
// when it could not be opened, and the failure reason left in the thread's GetLastError.
using GetDllVersionFn = DWORD(__cdecl*)();
using GetDeviceCountFn = DWORD(__cdecl*)(const char* deviceId);
using OpenFn = HANDLE(__cdecl*)(DWORD instance, const char* deviceId, const char* endpoint, DWORD direction,
                                DWORD reserved);
using WriteFn = DWORD(__cdecl*)(HANDLE pipe, const void* data, DWORD length, DWORD* sent, DWORD timeoutMs);
using ReadFn = DWORD(__cdecl*)(HANDLE pipe, void* data, DWORD length, DWORD* received, DWORD timeoutMs);
using CloseFn = void(__cdecl*)(HANDLE pipe);

// The code a call left, taken at once: our own bookkeeping must not overwrite it.
thread_local std::uint32_t t_lastError = 0;

std::string programFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const auto slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

bool isAbsolute(const std::string& path)
{
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    return drive || path.rfind("\\\\", 0) == 0;
}

// Where the DLL may come from, in this order: the program's folder, the system folder, the
// absolute folders on PATH. Never the current folder, which the usual search also tries: a
// file of that name wherever the user happens to work must not become the USB library.
std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders{programFolder()};
    char system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        folders.emplace_back(system, length);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string entry(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
            entry = entry.substr(1, entry.size() - 2);
        while (entry.size() > 3 && (entry.back() == '\\' || entry.back() == '/'))
            entry.pop_back();
        if (isAbsolute(entry))
            folders.push_back(entry);
    }
    return folders;
}

template <typename Fn> Fn bind(HMODULE dll, const char* name, const std::string& from)
{
    // GetProcAddress gives a generic function pointer; the cast says which one it is.
    const FARPROC address = ::GetProcAddress(dll, name);
    if (!address)
        throw UsbBackendError(std::string(kMpusbDllName) + " (" + from + ") has no function " + name +
                              ": it is not the USB library this program needs");
    Fn fn;
    static_assert(sizeof(fn) == sizeof(address));
    std::memcpy(&fn, &address, sizeof(fn));
    return fn;
}

class MpusbDllLibrary : public UsbLibrary {
  public:
    MpusbDllLibrary(HMODULE dll, const std::string& from)
        : m_dll(dll), m_version(bind<GetDllVersionFn>(dll, "_MPUSBGetDLLVersion", from)),
          m_count(bind<GetDeviceCountFn>(dll, "_MPUSBGetDeviceCount", from)),
          m_open(bind<OpenFn>(dll, "_MPUSBOpen", from)), m_write(bind<WriteFn>(dll, "_MPUSBWrite", from)),
          m_read(bind<ReadFn>(dll, "_MPUSBRead", from)), m_close(bind<CloseFn>(dll, "_MPUSBClose", from))
    {
    }
    ~MpusbDllLibrary() override
    {
        for (const auto& [handle, pipe] : m_pipes)
            m_close(pipe);
        ::FreeLibrary(m_dll);
    }
    MpusbDllLibrary(const MpusbDllLibrary&) = delete;
    MpusbDllLibrary& operator=(const MpusbDllLibrary&) = delete;

    std::uint32_t MPUSBGetDLLVersion() override { return m_version(); }

    std::int32_t MPUSBGetDeviceCount(const char* deviceId) override
    {
        return static_cast<std::int32_t>(m_count(deviceId));
    }

    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override
    {
        const HANDLE pipe = m_open(instance, deviceId, endpoint, direction, reserved);
        if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) {
            t_lastError = ::GetLastError();
            return kInvalidHandle;
        }
        // The link counts pipes in 32 bits; the DLL's handles are pointers.
        std::lock_guard lock(m_mutex);
        const UsbHandle handle = m_nextHandle++;
        m_pipes[handle] = pipe;
        return handle;
    }

    std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeoutMs) override
    {
        const HANDLE pipe = find(handle);
        if (!pipe)
            return 0;
        DWORD count = 0;
        const DWORD ok = m_write(pipe, data, length, &count, timeoutMs);
        if (!ok)
            t_lastError = ::GetLastError();
        if (sent)
            *sent = count;
        return ok;
    }

    std::uint32_t MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                            std::uint32_t timeoutMs) override
    {
        const HANDLE pipe = find(handle);
        if (!pipe)
            return 0;
        DWORD count = 0;
        const DWORD ok = m_read(pipe, data, length, &count, timeoutMs);
        if (!ok)
            t_lastError = ::GetLastError();
        if (received)
            *received = count > length ? length : count;
        return ok;
    }

    void MPUSBClose(UsbHandle handle) override
    {
        HANDLE pipe = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_pipes.find(handle);
            if (it == m_pipes.end())
                return;
            pipe = it->second;
            m_pipes.erase(it);
        }
        m_close(pipe);
    }

    // The DLL's codes are the platform's, the same numbers the link expects.
    std::uint32_t lastError() override { return t_lastError; }

  private:
    HANDLE find(UsbHandle handle)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_pipes.find(handle);
        if (it != m_pipes.end())
            return it->second;
        t_lastError = kErrorInvalidHandle;
        return nullptr;
    }

    HMODULE m_dll;
    GetDllVersionFn m_version;
    GetDeviceCountFn m_count;
    OpenFn m_open;
    WriteFn m_write;
    ReadFn m_read;
    CloseFn m_close;
    std::mutex m_mutex;
    std::map<UsbHandle, HANDLE> m_pipes;
    UsbHandle m_nextHandle = 1;
};

} // namespace

std::unique_ptr<UsbLibrary> loadMpusbDll()
{
    const std::vector<std::string> folders = searchFolders();
    for (const std::string& folder : folders) {
        const std::string file = folder + "\\" + kMpusbDllName;
        if (::GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // The DLL's own imports are looked for beside it first.
        HMODULE dll = ::LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!dll) {
            // The first one found is the one meant: a broken one is reported, not passed over.
            const DWORD error = ::GetLastError();
            std::string text = "cannot load " + file + " (Windows error " + std::to_string(error) + ")";
            if (error == ERROR_BAD_EXE_FORMAT)
                text += sizeof(void*) == 8 ? ": it is no DLL a 64-bit program can load; the vendor's DLL is 32-bit "
                                             "and needs the 32-bit pindrel-cli (win32)"
                                           : ": it is no DLL a 32-bit program can load";
            throw UsbBackendError(text);
        }
        try {
            return std::make_unique<MpusbDllLibrary>(dll, file);
        } catch (...) {
            ::FreeLibrary(dll);
            throw;
        }
    }
    throw UsbBackendError(std::string("cannot find ") + kMpusbDllName + ": looked in the program's folder " +
                          folders[0] + (folders.size() > 1 ? ", the system folder " + folders[1] : std::string()) +
                          " and the " + std::to_string(folders.size() > 2 ? folders.size() - 2 : 0) +
                          " folders on PATH; put " + kMpusbDllName + " beside the program");
}

} // namespace pindrel
