#include "app/StationStart.h"

#include <memory>

#include <QApplication>
#include <QTimer>

#include "cli/Backend.h"
#include "cli/ExitCode.h"
#include "cli/StationLine.h"
#include "ui/StationWindow.h"
#include "window/StartOptions.h"

namespace pindrel {

bool stationOnlyPrints(const std::vector<std::string>& arguments)
{
    if (!asksForStation(arguments))
        return false;
    // Qt's own options are taken out only later; a line with one is left to the window.
    for (const std::string& a : arguments)
        if (a.starts_with("-platform") || a.starts_with("--platform"))
            return false;
    const cli::StationLine line = cli::parseStationLine(withoutStation(arguments));
    return line.earlyExitText || !line.error.empty();
}

int runStationWindow(const std::vector<std::string>& arguments)
{
    const cli::StationLine line = cli::parseStationLine(arguments);
    if (line.earlyExitText) {
        std::fputs(line.earlyExitText->c_str(), stdout);
        return 0;
    }
    if (!line.error.empty())
        return cli::refuseStationLine(line.error, 2);
    std::unique_ptr<cli::Backend> backend;
    try {
        backend = cli::openStationBackend(line);
    } catch (const std::exception& e) {
        return cli::refuseStationLine(e.what(), static_cast<int>(cli::exitCodeFor(std::current_exception())));
    }

    StationWindow window(backend->usb(), stationFields(line.file, line.request), cli::stationRecordCode, line.request);
    window.resize(1024, 720);
    window.show();
    // A file on the command line starts the station as the tool's does; without one the
    // operator picks it and presses Start.
    if (!line.file.empty())
        QTimer::singleShot(0, &window, [&window] { window.model().pressButton(); });
    const int code = QApplication::exec();
    try {
        backend->finish();
    } catch (const std::exception& e) {
        return cli::refuseStationLine(e.what(), static_cast<int>(cli::exitCodeFor(std::current_exception())));
    }
    return code;
}

} // namespace pindrel
