#include "ui/StartOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "device/sim/BootloaderModel.h"

namespace pindrel {

namespace {
const QString kSimulate = QStringLiteral("simulate");
const QString kUploadFile = QStringLiteral("upload-file");
const QString kDefaultModel = QStringLiteral("2550");
} // namespace

StartOptions parseStartOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Uploads firmware to PIC18F2550 and PIC18F2455 boards through their USB bootloader."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption({kSimulate,
                      QStringLiteral("Use a simulated bootloader instead of USB: a PIC18F2550 (the default when "
                                     "--simulate stands alone), a PIC18F2455, or none attached."),
                      QStringLiteral("2550|2455|none")});
    parser.addOption({kUploadFile,
                      QStringLiteral("Testing and automation aid: after start, answer the upload's file dialog "
                                     "with FILE and press \"1. Upload new Firmware\" once; prints \"upload "
                                     "ended: RESULT\" on standard output when the upload has ended."),
                      QStringLiteral("FILE")});

    // QCommandLineParser has no optional values; a bare --simulate means the default model.
    QStringList expanded = arguments;
    for (qsizetype i = 1; i < expanded.size(); ++i) {
        if (expanded[i] == QLatin1String("--") + kSimulate || expanded[i] == QLatin1String("-") + kSimulate)
            expanded[i] = QLatin1String("--") + kSimulate + QLatin1Char('=') + kDefaultModel;
    }

    StartOptions options;
    options.helpText = parser.helpText();
    if (!parser.parse(expanded)) {
        options.error = parser.errorText();
        return options;
    }
    options.showHelp = parser.isSet(help);
    options.showVersion = parser.isSet(version);
    if (!parser.positionalArguments().isEmpty()) {
        options.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return options;
    }
    if (parser.isSet(kSimulate)) {
        options.backend = StartOptions::Backend::Simulated;
        const QString model = parser.value(kSimulate);
        if (model == QLatin1String("2550"))
            options.simulatedFlash = BootloaderModel::kFlash2550;
        else if (model == QLatin1String("2455"))
            options.simulatedFlash = BootloaderModel::kFlash2455;
        else if (model == QLatin1String("none"))
            options.simulatedFlash = 0;
        else
            options.error = QStringLiteral("--simulate takes 2550, 2455 or none, not '%1'.").arg(model);
    }
    options.uploadFile = parser.value(kUploadFile);
    return options;
}

} // namespace pindrel
