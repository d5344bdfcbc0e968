/*
 * Sets the program up and hands control to one of two windows. answerWithoutDisplay runs before
 * QApplication is constructed, because Qt picks its platform plugin from QT_QPA_PLATFORM at that
 * point. Qt then removes its own options, and what is left goes to the station window, to an
 * answer given without a window, or to the upload window. The upload window works on a USB library
 * that main owns.
 */
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QTimer>

#include "app/StationStart.h"
#include "device/Backends.h"
#include "ui/Tbootloader.h"
#include "window/StartOptions.h"
#include "window/UploadAutomation.h"
#include "window/WindowModel.h"

using namespace pindrel;

namespace {

// --help and --version print and leave, as a station line that cannot run does; they need no
// display, so none is asked for.
void answerWithoutDisplay(int argc, char* argv[])
{
    if (stationOnlyPrints({argv + 1, argv + argc}) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "minimal");
        return;
    }
    static const char* const kPrintOnly[] = {"-h", "-?", "--help", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc; ++i) {
        for (const char* option : kPrintOnly) {
            // Whole arguments are compared, so "-hv" does not match. A platform already set in the
            // environment is kept.
            if (std::strcmp(argv[i], option) == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "minimal");
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    answerWithoutDisplay(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(PINDREL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("pindrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pindrel.png")));

    // Qt has taken its own options out; the rest cross as the bytes they came as.
    std::vector<std::string> arguments;
    // The program's name stays first in this list, hence the begin() + 1 below.
    for (const QString& argument : QApplication::arguments())
        arguments.push_back(QFile::encodeName(argument).toStdString());
    if (asksForStation(arguments))
        return runStationWindow(withoutStation({arguments.begin() + 1, arguments.end()}));
    const StartOptions options = parseStartOptions({arguments.begin() + 1, arguments.end()});
    // An exit code of 0 is an answer too; only an empty optional goes on to the window.
    if (const std::optional<int> exitCode = answerBeforeWindow(options, arguments.front(), PINDREL_VERSION))
        return *exitCode;

    std::unique_ptr<UsbLibrary> usb = makeUsbBackend(simulatedBench(options));
    // Remembered because usb is replaced next, while the report has to wait for the window's
    // model.
    const bool haveBackend = usb != nullptr;
    if (!haveBackend)
        usb = std::make_unique<SimulatedUsbLibrary>(); // with nothing attached: no device

    Tbootloader window(*usb);
    window.FormCreate();
    if (!haveBackend)
        window.model().reportNoBackend();
    window.show();
    if (!options.file.empty())
        window.model().preselectFile(options.file);
    if (!options.uploadFile.empty()) {
        automateUpload(window.model(), options.uploadFile);
        // The zero timer fires once exec() runs the event loop, so the click comes after the
        // window is set up.
        QTimer::singleShot(
            0, &window, [&window] { startAutomaticUpload(window.model(), [&window] { window.Button45->click(); }); });
    }
    return QApplication::exec();
}
