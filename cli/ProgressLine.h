#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "report/Frontend.h"

namespace pindrel::cli {

// What one device's gauge shows at the moment.
struct ProgressSnapshot {
    std::string label; // the device's bus:address, shown when several devices run
    GaugePhase phase = GaugePhase::Writing;
    bool visible = false;
    int percent = 0;
    std::int32_t address = 0;
    double bytesPerSecond = 0;
};

// The words for a gauge's phase.
const char* phaseName(GaugePhase phase);

// The one terminal line of the progress bar, at most `width` visible characters. One device
// gets the full bar with address and rate; several get a compact entry each.
std::string formatProgressLine(std::span<const ProgressSnapshot> slots, std::size_t width);

} // namespace pindrel::cli
