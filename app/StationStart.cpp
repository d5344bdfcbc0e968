#include "app/StationStart.h"

#include <csignal>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/StationLine.h"
#include "device/Backends.h"
#include "device/UsbBackendError.h"
#include "device/sim/SimBench.h"
#include "ui/StationWindow.h"
#include "window/StartOptions.h"

namespace pindrel {

namespace {

int refuse(const std::string& text, int code)
{
    std::fprintf(stderr, "pindrel: %s\n", text.c_str());
    if (code == 2)
        std::fputs("Try 'pindrel --station --help'.\n", stderr);
    return code;
}

} // namespace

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
        return refuse(line.error, 2);

    std::unique_ptr<SimBench> bench;
    std::unique_ptr<UsbLibrary> real;
    try {
        if (line.simulation)
            bench = std::make_unique<SimBench>(*line.simulation);
        else
            real = makeRealUsb();
    } catch (const SimMemoryClash& e) {
        return refuse(std::string("--sim-memory: ") + e.what(), 2);
    } catch (const std::exception& e) {
        return refuse(e.what(), static_cast<int>(cli::exitCodeFor(std::current_exception())));
    }
    if (!bench && !real)
        return refuse("this pindrel was built without a USB backend; only --simulate works", 3);
    UsbLibrary& usb = bench ? static_cast<UsbLibrary&>(*bench) : *real;

    // The records carry the tool's codes; "Stop now" ends a board as the tool's second Ctrl-C does.
    StationWindow window(
        usb, stationFields(line.file, line.request),
        [](StationOutcome outcome) { return cli::stationExitCode(outcome, cli::exitCodeForSignal(SIGINT)); },
        line.request.kept);
    window.resize(1024, 720);
    window.show();
    // A file on the command line starts the station as the tool's does; without one the
    // operator picks it and presses Start.
    if (!line.file.empty())
        QTimer::singleShot(0, &window, [&window] { window.model().pressButton(); });
    const int code = QApplication::exec();
    if (bench) {
        try {
            bench->saveMemory();
        } catch (const std::exception& e) {
            return refuse(e.what(), 4);
        }
    }
    return code;
}

} // namespace pindrel
