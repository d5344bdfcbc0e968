#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "device/Transport.h"
#include "device/UsbLibrary.h"

namespace pindrel {

// The last-error number the device link reads for a failure, the same after every call.
std::uint32_t transportErrorCode(TransportFailure kind);

// The six calls on top of a transport, written once for every backend: the id string and
// endpoint names read into the transport's terms, pipes as integer handles, failures as the
// calling thread's last-error number and hint.
class TransportUsb : public UsbLibrary {
  public:
    explicit TransportUsb(std::unique_ptr<Transport> transport);
    ~TransportUsb() override;
    TransportUsb(const TransportUsb&) = delete;
    TransportUsb& operator=(const TransportUsb&) = delete;

    std::uint32_t MPUSBGetDLLVersion() override;
    std::int32_t MPUSBGetDeviceCount(const char* deviceId) override;
    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override;
    std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeoutMs) override;
    std::uint32_t MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                            std::uint32_t timeoutMs) override;
    void MPUSBClose(UsbHandle handle) override;
    std::uint32_t lastError() override;

    Board boardAt(std::uint32_t instance, const char* deviceId) override;
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override;
    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override;
    std::optional<std::string> instanceLocation(std::uint32_t instance) override;
    std::string lastErrorHint() override;

  protected:
    Transport& transport() { return *m_transport; }

  private:
    struct Pipe {
        // Shared, so that a transfer under way keeps it while another thread closes the handle.
        std::shared_ptr<TransportPipe> pipe;
        PipeDirection direction;
    };

    std::shared_ptr<TransportPipe> find(UsbHandle handle, PipeDirection direction);

    // First, so that it goes last: the pipes are closed before their transport.
    std::unique_ptr<Transport> m_transport;
    std::mutex m_mutex;
    std::map<UsbHandle, Pipe> m_pipes;
    UsbHandle m_nextHandle = 1;
};

} // namespace pindrel
