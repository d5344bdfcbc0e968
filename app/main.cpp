#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QTimer>

#include "device/Backends.h"
#include "device/sim/SimBench.h"
#include "protocol/Upload.h"
#include "ui/StartOptions.h"
#include "ui/Tbootloader.h"
#include "window/WindowModel.h"

using namespace pindrel;

namespace {

std::optional<SimBenchSettings> simulatedBoards(const StartOptions& options)
{
    if (options.backend != StartOptions::Backend::Simulated)
        return std::nullopt;
    SimBenchSettings bench;
    bench.boards = options.simulatedFlash != 0 ? 1 : 0;
    bench.flashSize = options.simulatedFlash;
    return bench;
}

// The --upload-file aid: the upload takes the file without a dialog, starts once the event
// loop runs, and reports its end on standard output for the script that waits for it.
void automateUpload(Tbootloader& window, const QString& file)
{
    WindowModel& model = window.model();
    model.setAutomaticFile(QFile::encodeName(file).toStdString());
    model.onUploadEnded = [](const std::optional<UploadResult>& result) {
        std::printf("upload ended: %s\n", uploadResultText(result).c_str());
        std::fflush(stdout);
    };
    QTimer::singleShot(0, &window, [&window, &model] {
        if (model.bootloaderPresent()) {
            window.Button45->click();
        } else {
            std::printf("upload not started: no bootloader detected\n");
            std::fflush(stdout);
        }
    });
}

// --help and --version print and leave; they need no display, so none is asked for.
void answerWithoutDisplay(int argc, char* argv[])
{
    static const char* const kPrintOnly[] = {"-h", "-?", "--help", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc; ++i) {
        for (const char* option : kPrintOnly) {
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

    const StartOptions options = parseStartOptions(QApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "pindrel: %s\nTry 'pindrel --help'.\n", qPrintable(options.error));
        return 2;
    }
    if (options.showHelp) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("pindrel %s\n", PINDREL_VERSION);
        return 0;
    }

    std::unique_ptr<UsbLibrary> usb = makeUsbBackend(simulatedBoards(options));
    const bool haveBackend = usb != nullptr;
    if (!haveBackend)
        usb = std::make_unique<SimulatedUsbLibrary>(); // with nothing attached: no device

    Tbootloader window(*usb);
    window.FormCreate();
    if (!haveBackend)
        window.model().reportNoBackend();
    window.show();
    if (!options.file.isEmpty())
        window.preselectFile(options.file);

    if (!options.uploadFile.isEmpty())
        automateUpload(window, options.uploadFile);
    return QApplication::exec();
}
