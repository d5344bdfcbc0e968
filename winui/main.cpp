#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "cli/Backend.h"
#include "cli/ExitCode.h"
#include "cli/StationLine.h"
#include "device/Backends.h"
#include "device/UsbBackendError.h"
#include "window/StartOptions.h"
#include "window/UploadAutomation.h"
#include "window/WindowModel.h"
#include "window/WindowText.h"
#include "winui/MainWindow.h"
#include "winui/StationWindow.h"
#include "winui/Utf.h"

using namespace pindrel;
using namespace pindrel::win;

namespace {

std::vector<std::wstring> commandLine()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> list(arguments, arguments + count);
    LocalFree(arguments);
    return list;
}

// A GUI program has no console of its own: output goes where the caller redirected it, or to
// the console of the program that started this one.
void reachCallersConsole()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}

int runMessageLoop(HWND window)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, the arrow keys between the target items, and space on a button, as in a dialog.
        if (IsWindow(window) && IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

// `pindrel.exe --station`: the station's window on the tool's station options, as the Qt
// window's; its exit code.
int runStation(HINSTANCE instance, int showCommand, const std::wstring& title,
               const std::vector<std::string>& arguments)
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
    } catch (const cli::NoUsbBackendError& e) {
        // Started without a console, the operator would see nothing else.
        const int code = cli::refuseStationLine(e.what(), static_cast<int>(e.exitCode()));
        MessageBoxW(nullptr, widen(e.what()).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return code;
    } catch (const std::exception& e) {
        return cli::refuseStationLine(e.what(), static_cast<int>(cli::exitCodeFor(std::current_exception())));
    }

    StationWindow window(instance, title, backend->usb(), stationFields(line.file, line.request),
                         cli::stationRecordCode, line.request);
    window.show(showCommand);
    // A file on the command line starts the station as the tool's does, once the window is up;
    // without one the operator picks it and presses Start.
    if (!line.file.empty())
        window.post([&window] { window.model().pressButton(); });
    const int code = runMessageLoop(window.handle());
    try {
        backend->finish();
    } catch (const std::exception& e) {
        return cli::refuseStationLine(e.what(), static_cast<int>(cli::exitCodeFor(std::current_exception())));
    }
    return code;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    reachCallersConsole();
    const std::vector<std::wstring> wide = commandLine();
    wchar_t executable[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    const std::wstring title = widen(programTitle(narrow(executable)));
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < wide.size(); ++i)
        arguments.push_back(narrow(wide[i]));
    if (asksForStation(arguments))
        return runStation(instance, showCommand, title, withoutStation(arguments));

    const StartOptions options = parseStartOptions(arguments);
    if (const std::optional<int> exitCode = answerBeforeWindow(options, "pindrel.exe", PINDREL_VERSION))
        return *exitCode;

    std::unique_ptr<UsbLibrary> usb;
    try {
        usb = makeUsbBackend(simulatedBench(options));
    } catch (const UsbBackendError& error) {
        // The window cannot reach any board without it: say so and do not open.
        std::fprintf(stderr, "pindrel: %s\n", error.what());
        MessageBoxW(nullptr, widen(error.what()).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return 3;
    }
    const bool haveBackend = usb != nullptr;
    if (!haveBackend)
        usb = std::make_unique<SimulatedUsbLibrary>(); // with nothing attached: no device

    MainWindow window(instance, title);
    WindowModel model(window, *usb);
    window.setLogText(WindowModel::initialLogLines());
    window.setActions({[&model] { model.detectClicked(); },
                       [&model](int targetIndex) { model.uploadClicked(targetIndex); },
                       [&model] { model.resetClicked(); }, [&model] { return model.closeRequested(); }});
    if (!options.file.empty())
        model.preselectFile(options.file);
    if (!options.uploadFile.empty())
        automateUpload(model, options.uploadFile);
    // The start-up detection comes before the window shows, so it shows with its face settled.
    model.start();
    if (!haveBackend)
        model.reportNoBackend();
    window.show(showCommand);
    if (!options.uploadFile.empty())
        startAutomaticUpload(model, [&model, &window] { model.uploadClicked(window.targetIndex()); });
    return runMessageLoop(window.handle());
}
