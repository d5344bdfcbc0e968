#pragma once

#include <string>
#include <vector>

namespace pindrel {

// `pindrel --station`: the station's window on the tool's station options (arguments without
// the program name and --station); its exit code. Needs the QApplication made.
int runStationWindow(const std::vector<std::string>& arguments);

} // namespace pindrel
