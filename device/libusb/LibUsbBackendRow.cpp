// This backend's row of the backend table (cmake/UsbBackends.cmake lists it).
#include "device/Backends.h"
#include "device/TransportUsb.h"
#include "device/libusb/LibUsbTransport.h"

namespace pindrel {

UsbBackendRow libUsbBackendRow()
{
    return {"libusb",
            [] { return std::unique_ptr<UsbLibrary>(std::make_unique<TransportUsb>(makeLibUsbTransport())); }};
}

} // namespace pindrel
