#pragma once

#include <functional>
#include <string>

namespace pindrel {

class WindowModel;

// The --upload-file aid: the upload takes `file` without asking, and each upload's end goes to
// standard output as "upload ended: RESULT" for the script that waits for it.
void automateUpload(WindowModel& model, std::string file);

// Once the window shows: presses the upload button through `press` when a bootloader answered,
// else says on standard output that the upload did not start.
void startAutomaticUpload(const WindowModel& model, const std::function<void()>& press);

} // namespace pindrel
