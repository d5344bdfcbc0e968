#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report/Frontend.h"

namespace pindrel {

// What the window shows: the big "detect bootloader" button, or the "Bootloader functions"
// panel lying on top of it.
enum class Face { Detect, Bootloader };

// Everything the window model asks of a window. A view draws and forwards clicks; it decides
// nothing. Every call comes on the view's own thread, except post(), which any thread may call.
class WindowView {
  public:
    virtual ~WindowView() = default;

    virtual void showFace(Face face) = 0;
    // Why an attached device gave no bootloader, and the fix when known; empty hides it.
    virtual void setDetectProblem(std::string_view text) = 0;
    virtual void appendLogLine(std::string_view line) = 0;
    virtual void setGaugeVisible(bool visible) = 0;
    virtual void setGaugeColor(GaugeColor color) = 0;
    virtual void setGaugeProgress(int percent) = 0;
    virtual void setStatusPanel(int panel, std::string_view text) = 0;
    // Off while an operation runs: the controls take no input, the window still paints.
    virtual void setControlsEnabled(bool enabled) = 0;
    // The upload's file dialog; the confirmed path, or nothing when cancelled.
    virtual std::optional<std::string> askForFile(const FileDialogSetup& setup) = 0;
    // Modal boxes captioned with the program's title; each returns once dismissed.
    virtual void showMessageBox(std::string_view text) = 0;
    virtual void showErrorDialog(std::string_view text) = 0;
    // Closes the window for good; the model calls it once a close may happen.
    virtual void closeWindow() = 0;
    // Runs task on the view's thread, in the order posted. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
};

} // namespace pindrel
