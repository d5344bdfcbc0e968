#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "device/Backends.h"
#include "device/UsbBackendError.h"
#include "window/StartOptions.h"
#include "window/UploadAutomation.h"
#include "window/WindowModel.h"
#include "window/WindowText.h"
#include "winui/MainWindow.h"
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
