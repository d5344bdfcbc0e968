/*
 * Turns the command line into a StartOptions. A bare --simulate is first rewritten into a form
 * Qt's parser accepts; then the flags, the file and the backend are read in that order. Nothing is
 * printed and the program is not ended here: a problem is left in options.error, so a caller has
 * to look at that before using the other fields. The model names and the help wording are built
 * from kTargets.
 */
#include "ui/StartOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "wire/Targets.h"

namespace pindrel {

namespace {
const QString kSimulate = QStringLiteral("simulate");
const QString kUploadFile = QStringLiteral("upload-file");
const QString kNoModel = QStringLiteral("none");

QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first row of the table is the default, so reordering kTargets changes what a bare --simulate
// means.
const QString kDefaultModel = qText(kTargets[0].name);

// The simulated chips by their names from the target table, then "none".
QStringList models()
{
    QStringList names;
    for (const Target& t : kTargets)
        names << qText(t.name);
    // "none" has to stay last: the error for an unknown model turns the ", none" at the end of the
    // joined list into " or none".
    return names << kNoModel;
}

// "a PIC18F2550 (the default when --simulate stands alone), a PIC18F2455, or none attached"
QString modelChoiceText()
{
    QString text;
    for (const Target& t : kTargets) {
        text += QStringLiteral("a ") + qText(t.part);
        // Compares addresses, which works because t is a reference into the table; a copy would
        // never match.
        if (&t == &kTargets[0])
            text += QStringLiteral(" (the default when --simulate stands alone)");
        text += QStringLiteral(", ");
    }
    return text + QStringLiteral("or none attached");
}
} // namespace

StartOptions parseStartOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Uploads firmware to %1 boards through their USB bootloader.").arg(qText(targetPartList())));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOption({kSimulate,
                      QStringLiteral("Use a simulated bootloader instead of USB: %1.").arg(modelChoiceText()),
                      models().join(QLatin1Char('|'))});
    parser.addOption({kUploadFile,
                      QStringLiteral("Testing and automation aid: after start, answer the upload's file dialog "
                                     "with FILE and press \"1. Upload new Firmware\" once; prints \"upload "
                                     "ended: RESULT\" on standard output when the upload has ended."),
                      QStringLiteral("FILE")});

    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The HEX file the upload's file dialog offers first. Nothing is "
                                                "sent before \"1. Upload new Firmware\" is pressed."),
                                 QStringLiteral("[FILE]"));

    // QCommandLineParser has no optional values; a bare --simulate means the default model.
    QStringList expanded = arguments;
    QString afterBareSimulate;
    // Starts at 1 to skip the program name. The argument after a bare --simulate is remembered,
    // since the rewrite leaves it to be parsed as a positional argument.
    for (qsizetype i = 1; i < expanded.size(); ++i) {
        // The single-dash spelling is rewritten too, because Qt by default reads -simulate as a
        // run of one-letter options.
        if (expanded[i] == QLatin1String("--") + kSimulate || expanded[i] == QLatin1String("-") + kSimulate) {
            expanded[i] = QLatin1String("--") + kSimulate + QLatin1Char('=') + kDefaultModel;
            if (i + 1 < expanded.size())
                afterBareSimulate = expanded[i + 1];
        }
    }

    StartOptions options;
    // Filled before parsing, so the help text is there even when the arguments turn out to be
    // wrong.
    options.helpText = parser.helpText();
    // parse() reports failure to us, whereas process() would print a message and exit.
    if (!parser.parse(expanded)) {
        options.error = parser.errorText();
        return options;
    }
    options.showHelp = parser.isSet(help);
    options.showVersion = parser.isSet(version);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        options.error = QStringLiteral("Unexpected argument '%1'.").arg(positional[1]);
        return options;
    }
    if (!positional.isEmpty()) {
        // "--simulate 2455" means the model, not a file named 2455; say how to write it.
        if (positional[0] == afterBareSimulate && models().contains(positional[0])) {
            options.error =
                QStringLiteral("--simulate takes its model after '=': --simulate=%1 (for a file of that name, "
                               "write ./%1).")
                    .arg(positional[0]);
            return options;
        }
        options.file = positional[0];
    }
    if (parser.isSet(kSimulate)) {
        options.backend = StartOptions::Backend::Simulated;
        // When the option is repeated, Qt returns the last value.
        const QString model = parser.value(kSimulate);
        const int index = targetIndexOf(model.toStdString());
        if (index >= 0)
            options.simulatedFlash = kTargets[static_cast<std::size_t>(index)].flashSize;
        else if (model == kNoModel)
            options.simulatedFlash = 0;
        else
            options.error = QStringLiteral("--simulate takes %1, not '%2'.")
                                .arg(models()
                                         .join(QStringLiteral(", "))
                                         .replace(QStringLiteral(", none"), QStringLiteral(" or none")),
                                     model);
    }
    options.uploadFile = parser.value(kUploadFile);
    return options;
}

} // namespace pindrel
