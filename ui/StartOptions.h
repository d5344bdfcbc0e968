#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

namespace pindrel {

// What the command line of `pindrel` asks for.
struct StartOptions {
    enum class Backend { Usb, Simulated };

    Backend backend = Backend::Usb;
    // The flash size of the simulated device; 0 attaches none.
    std::uint32_t simulatedFlash = 0;
    // Testing and automation aid: the file the upload chooses without asking.
    QString uploadFile;
    // The file the upload's file dialog offers first; empty when none was given.
    QString file;
    bool showHelp = false;
    bool showVersion = false;
    QString helpText;
    QString error; // empty when the command line was understood
};

// arguments as QCoreApplication::arguments() gives them, program name first.
StartOptions parseStartOptions(const QStringList& arguments);

} // namespace pindrel
