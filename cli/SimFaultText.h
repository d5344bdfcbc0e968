#pragma once

#include <string_view>

#include "device/sim/SimulatedUsb.h"

namespace pindrel::cli {

// Reads one `--sim-fault` value: unplug@N, short-read@N, timeout@N, write-fail@N, long-read@N,
// stuck@ADDR or bad-version. N counts exchanges from 1; ADDR is decimal or 0x-hexadecimal.
// Throws std::invalid_argument with a one-line reason.
SimFault parseSimFault(std::string_view text);

} // namespace pindrel::cli
