#pragma once

#include <string>
#include <vector>

namespace pindrel {

// `pindrel --station`: the station's window on the tool's station options (arguments without
// the program name and --station); its exit code. Needs the QApplication made.
int runStationWindow(const std::vector<std::string>& arguments);

// Whether a --station line will only print (its help, or why it cannot be run), so that it needs
// no display. arguments: all of them, before Qt takes its own out.
bool stationOnlyPrints(const std::vector<std::string>& arguments);

} // namespace pindrel
