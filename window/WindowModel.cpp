/*
 * Turns the window's clicks into device operations, one at a time. A click returns at once while
 * m_running is set; otherwise beginOperation sets it and runOnWorker starts a thread for the work.
 * The thread's last act is to queue finishOperation for the view's thread, which joins it, shows
 * an error, turns the controls on again and carries out a close that was put off. start is the
 * exception: it detects on the caller's thread, with no worker.
 */
#include "window/WindowModel.h"

#include <exception>
#include <utility>

#include "device/DeviceLink.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "jobs/Outcome.h"
#include "protocol/Bootloader.h"
#include "window/UploadSession.h"
#include "window/WindowText.h"
#include "wire/Targets.h"

namespace pindrel {

namespace {

// Why a device that was counted gave no bootloader; empty when none was counted. The backend's
// hint names the reason and the fix (permissions, another program); without one the code has to do.
std::string detectProblemText(DeviceLink& link)
{
    if (!link.DevicePresent)
        return {};
    const std::uint32_t code = link.lastPipeError();
    // Tested before the hint, so without a recorded pipe error the hint is not consulted.
    if (code == 0)
        return "A device with the bootloader's ID 04D8:FF0B is attached, but no bootloader answered.";
    if (std::string hint = link.usb().lastErrorHint(); !hint.empty())
        return hint;
    if (code == kErrorAccessDenied)
        return "A device with the bootloader's ID 04D8:FF0B is attached, but access to it was denied: another "
               "program may be using it, or this user lacks the permission.";
    // The last resort, with the bare number: code 31 ends the text in "(error code 31)."
    return "A device with the bootloader's ID 04D8:FF0B is attached, but the bootloader could not be reached (error "
           "code " +
           std::to_string(code) + ").";
}

} // namespace

// What an operation leaves for the view's thread.
struct WindowModel::Outcome {
    bool upload = false;
    std::optional<UploadResult> result;
    std::optional<std::string> error; // the error that abandoned it
};

const std::vector<std::string>& WindowModel::initialLogLines()
{
    static const std::vector<std::string> lines{
        "Upload new Firmware",
        "=================",
        "",
        "press the \"Upload new Firmware\" button to select the HEX",
        "-File with the new firmware (e.g. xxxx.hex)",
    };
    return lines;
}

// Members are built in the order the class declares them, not the order written here. m_cancelled,
// m_log and m_bridge must stay declared ahead of m_usb, m_link and m_loader, which are given
// references to them.
WindowModel::WindowModel(WindowView& view, UsbLibrary& usb)
    : m_view(view), m_bridge(view), m_usb(usb, m_cancelled),
      m_link(std::make_unique<DeviceLink>(m_usb, m_log, m_bridge, 0)),
      m_loader(std::make_unique<HexLoader>(PicImage, m_log, m_bridge, m_bridge))
{
    m_log.setListener([this](const std::string& line) { m_bridge.appendLogLine(line); });
}

WindowModel::~WindowModel()
{
    if (m_worker.joinable()) {
        // The window goes while an operation runs: stop it and let no box hold it.
        m_cancelled = true;
        // Comes before the join: the join blocks this thread, so a worker still waiting for an
        // answer from it could never end.
        m_bridge.abandon();
        m_worker.join();
    }
    // After the join, since the worker may log until it ends. m_link and m_loader are destroyed
    // later than this, and a line logged then no longer goes to m_bridge.
    m_log.setListener({});
}

void WindowModel::start()
{
    m_log.add("");
    m_log.LogVerbose(" ");
    try {
        detect();
    } catch (const std::exception& error) {
        m_view.showErrorDialog(withFullStop(error.what()));
    }
}

void WindowModel::reportNoBackend()
{
    m_log.LogError("no USB backend: this build was made without one");
    m_view.showMessageBox("This build of Pindrel has no USB backend, so it cannot reach a device.\nStart it with "
                          "--simulate to use the simulated bootloader.");
}

bool WindowModel::bootloaderPresent() const
{
    // The running check comes first, so the link's flag is not read while a worker may be changing
    // it.
    return !m_running && m_link->BootloaderPresent;
}

void WindowModel::detect()
{
    const bool present = CheckForUsbKorbat(*m_link, m_bridge);
    std::string problem = present ? std::string() : detectProblemText(*m_link);
    // Posted on success too, where the empty text clears an earlier problem. The string moves into
    // the task because this function may have returned before the view runs it.
    m_bridge.onView([problem = std::move(problem)](WindowView& view) { view.setDetectProblem(problem); });
}

void WindowModel::detectClicked()
{
    if (m_running)
        return;
    beginOperation();
    // With false, finishOperation ignores the empty result and leaves m_lastUpload as it was.
    runOnWorker(false, [this] {
        detect();
        return std::nullopt;
    });
}

void WindowModel::resetClicked()
{
    if (m_running)
        return;
    beginOperation();
    runOnWorker(false, [this] {
        ResetDevice(*m_link);
        return std::nullopt;
    });
}

void WindowModel::uploadClicked(int targetIndex)
{
    if (m_running)
        return;
    m_lastUpload.reset();
    // Running from the dialog on, so that a close waits for the dialog too.
    beginOperation();
    // A copy, so an automatic file serves each later upload as well, while the preselected name is
    // used up by one dialog. A cancelled dialog leaves chosen empty, and Button45Click still runs
    // with it.
    std::optional<std::string> chosen = m_automaticFile;
    if (!chosen) {
        FileDialogSetup setup = uploadFileDialog();
        if (m_preselected)
            setup.initialName = *std::exchange(m_preselected, std::nullopt);
        chosen = m_view.askForFile(setup);
    }
    // The target is looked up on the view's thread and captured by reference, so what targetOfItem
    // returns has to outlive the operation.
    runOnWorker(true, [this, chosen = std::move(chosen), &target = targetOfItem(targetIndex)] {
        UploadSession session{*m_link, *m_loader, m_bridge, m_bridge, target};
        return std::optional<UploadResult>(Button45Click(session, chosen));
    });
}

void WindowModel::beginOperation()
{
    m_running = true;
    // Clears a cancel left from an earlier operation. For an upload this happens before the file
    // dialog, so a cancel requested while the dialog is open still counts.
    m_cancelled = false;
    m_view.setControlsEnabled(false);
}

void WindowModel::runOnWorker(bool upload, std::function<std::optional<UploadResult>()> work)
{
    m_worker = std::thread([this, upload, work = std::move(work)] {
        Outcome outcome;
        outcome.upload = upload;
        // An exception that leaves a thread's function ends the program, so its text travels to
        // the view's thread in the outcome.
        try {
            outcome.result = work();
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        m_bridge.later([this, outcome = std::move(outcome)](WindowView&) { finishOperation(outcome); });
    });
}

void WindowModel::finishOperation(Outcome outcome)
{
    // Waits briefly at most, as the worker queued this call as its last step. The join also frees
    // m_worker for the next operation.
    m_worker.join();
    if (outcome.error)
        m_view.showErrorDialog(withFullStop(*outcome.error));
    // Cleared after the error dialog, so a close asked for while that dialog is open is still put
    // off.
    m_running = false;
    m_view.setControlsEnabled(true);
    if (outcome.upload) {
        m_lastUpload = std::move(outcome.result);
        if (onUploadEnded)
            onUploadEnded(m_lastUpload);
    }
    // Reading the flag also clears it, so several close requests during one operation lead to one
    // closeWindow.
    if (std::exchange(m_closeDeferred, false))
        m_view.closeWindow();
}

bool WindowModel::closeRequested()
{
    if (!m_running)
        return true;
    // Closing now would leave the device half written; close once the operation has ended.
    m_closeDeferred = true;
    return false;
}

std::string uploadResultText(const std::optional<UploadResult>& result)
{
    // No result: an error dialog ended the upload.
    return result ? std::string(outcomeText(outcomeOf(*result))) : "abandoned by an error";
}

} // namespace pindrel
