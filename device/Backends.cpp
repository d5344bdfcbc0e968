/*
 * Chooses between bench and real boards; only the first row's make is called, so its exception
 * reaches the caller and no later row is tried.
 */
#include "device/Backends.h"

namespace pindrel {

std::unique_ptr<UsbLibrary> makeRealUsb(std::span<const UsbBackendRow> rows)
{
    return rows.empty() ? nullptr : rows.front().make();
}

std::unique_ptr<UsbLibrary> makeUsbBackend(std::optional<SimBenchSettings> simulated)
{
    if (simulated)
        return std::make_unique<SimBench>(std::move(*simulated));
    return makeRealUsb();
}

} // namespace pindrel
