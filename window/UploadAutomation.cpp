/*
 * Lets a script drive an upload through the window's model, with the outcome printed as a line on
 * standard output.
 */
#include "window/UploadAutomation.h"

#include <cstdio>

#include "window/WindowModel.h"

namespace pindrel {

void automateUpload(WindowModel& model, std::string file)
{
    model.setAutomaticFile(std::move(file));
    model.onUploadEnded = [](const std::optional<UploadResult>& result) {
        std::printf("upload ended: %s\n", uploadResultText(result).c_str());
        // Output to a pipe is usually buffered in full, so without the flush the waiting script
        // could miss the line.
        std::fflush(stdout);
    };
}

void startAutomaticUpload(const WindowModel& model, const std::function<void()>& press)
{
    if (model.bootloaderPresent()) {
        press();
    } else {
        std::printf("upload not started: no bootloader detected\n");
        std::fflush(stdout);
    }
}

} // namespace pindrel
