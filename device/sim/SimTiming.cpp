/*
 * Prices a request by its command byte; erasing costs eraseMs for each row in the length byte, so
 * 3 rows at 2.0 ms take 6 ms.
 */
#include "device/sim/SimTiming.h"

#include "wire/Commands.h"

namespace pindrel {

double chipMs(const SimTiming& timing, std::span<const std::uint8_t> request)
{
    switch (request.empty() ? 0 : request[kCommandByte]) {
    case CmdEraseFlash:
        return timing.eraseMs * (request.size() > kLengthByte ? request[kLengthByte] : 0);
    case CmdWriteFlash:
    case CmdWriteEeprom:
        return timing.writeMs;
    case CmdReadFlash:
        return timing.readMs;
    default:
        return 0;
    }
}

} // namespace pindrel
