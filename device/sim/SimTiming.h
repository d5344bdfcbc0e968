#pragma once

#include <cstdint>
#include <span>

namespace pindrel {

// The simulated chip's timing model: off by default. Virtual mode adds each operation's time
// to a clock; real-time mode sleeps for it, so that parallel runs take the time real boards
// would. The simulated bus and the VM test's USB gadget both read it.
struct SimTiming {
    enum class Mode { Off, Virtual, RealTime };
    Mode mode = Mode::Off;
    double busMs = 1.0;   // one request out, one reply back on full-speed USB
    double eraseMs = 2.0; // one 64-byte row
    double writeMs = 2.0; // one write command
    double readMs = 0.0;  // beyond the bus time
};

// What the chip spends on one request before it replies, bus time left out: a device on a
// real bus gets that from the bus.
double chipMs(const SimTiming& timing, std::span<const std::uint8_t> request);

// One whole exchange on the simulated bus: the bus's time and the chip's.
inline double exchangeMs(const SimTiming& timing, std::span<const std::uint8_t> request)
{
    return timing.busMs + chipMs(timing, request);
}

} // namespace pindrel
