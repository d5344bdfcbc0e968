/*
 * Drives the device for a window, with detection and reset on the view's thread and the upload on
 * a worker. ViewReports carries what the operations report to the view: directly when already on
 * its thread, otherwise by post. uploadClicked sets m_running and starts uploadOnWorker, which
 * ends by posting uploadEnded; that joins the thread, clears the flag and carries out a deferred
 * close. start detects first and then, with an automatic file set, begins an upload if the
 * bootloader panel is shown.
 */
#include "winui/InterimModel.h"

#include <exception>
#include <future>
#include <utility>

#include "device/DeviceLink.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "protocol/Bootloader.h"

namespace pindrel {

namespace {

// Why a device that was counted gave no bootloader; empty when none was counted.
std::string detectProblemText(DeviceLink& link)
{
    if (!link.DevicePresent)
        return {};
    const std::uint32_t code = link.lastPipeError();
    if (code == 0)
        return "A device with the bootloader's ID 04D8:FF0B is attached, but no bootloader answered.";
    // The hint outranks the texts below, but is asked for only when a pipe error was recorded.
    if (std::string hint = link.usb().lastErrorHint(); !hint.empty())
        return hint;
    if (code == kErrorAccessDenied)
        return "A device with the bootloader's ID 04D8:FF0B is attached, but access to it was denied: another "
               "program may be using it, or this user lacks the permission.";
    return "A device with the bootloader's ID 04D8:FF0B is attached, but the bootloader could not be reached "
           "(error code " +
           std::to_string(code) + ").";
}

} // namespace

// The operations' report interfaces on the view: direct on the view's thread, posted from the
// worker; the modal ones wait for their answer.
class InterimModel::ViewReports : public MessageWindow,
                                  public StatusBar,
                                  public Gauge,
                                  public BootPanel,
                                  public FileChooser {
  public:
    // Has to be built on the view's thread, because m_viewThread is taken from the constructing
    // one. The model's m_view must be set by then.
    ViewReports(InterimModel& model) : m_model(model), m_view(model.m_view) {}

    // A posted task may run after the caller has returned, so it must own its data; that is why
    // the callers below copy each string_view into a string.
    template <typename Task> void onView(Task task)
    {
        if (std::this_thread::get_id() == m_viewThread)
            task();
        else
            m_view.post(std::move(task));
    }

    template <typename Task> auto waitOnView(Task task) -> decltype(task())
    {
        // Posting and then waiting on the view's own thread would block for ever, as nobody would
        // be left to run the task.
        if (std::this_thread::get_id() == m_viewThread)
            return task();
        std::packaged_task<decltype(task())()> job(std::move(task));
        auto answer = job.get_future();
        // Capturing the local job by reference works because get() holds this frame until the job
        // has delivered. An exception thrown by the task comes out of get() on the worker.
        m_view.post([&job] { job(); });
        return answer.get();
    }

    void showMessage(std::string_view text) override
    {
        waitOnView([this, line = std::string(text)] { m_view.showMessageBox(line); });
    }
    void setPanelText(int panel, std::string_view text) override
    {
        onView([this, panel, line = std::string(text)] { m_view.setStatusPanel(panel, line); });
    }
    void setGaugeVisible(bool visible) override
    {
        onView([this, visible] { m_view.setGaugeVisible(visible); });
    }
    void setGaugeColor(GaugeColor color) override
    {
        onView([this, color] { m_view.setGaugeColor(color); });
    }
    void setProgress(int percent, std::int32_t) override
    {
        onView([this, percent] { m_view.setGaugeProgress(percent); });
    }
    void setBootPanelVisible(bool visible) override
    {
        // start reads this after detection to decide whether the automatic upload can begin.
        m_model.m_bootloaderShown = visible;
        onView([this, visible] { m_view.showFace(visible ? Face::Bootloader : Face::Detect); });
    }
    std::optional<std::string> chooseFile(const FileDialogSetup& setup) override
    {
        // An automatic file answers without a dialog and is kept for later uploads. A preselected
        // name is taken out as it is offered, so the next dialog shows the setup's own initial
        // name again.
        if (!m_model.m_automaticFile.empty())
            return m_model.m_automaticFile;
        FileDialogSetup offered = setup;
        if (!m_model.m_preselected.empty())
            offered.initialName = std::exchange(m_model.m_preselected, {});
        return waitOnView([this, offered] { return m_view.askForFile(offered); });
    }

  private:
    InterimModel& m_model;
    WindowView& m_view;
    std::thread::id m_viewThread = std::this_thread::get_id();
};

InterimModel::InterimModel(WindowView& view, UsbLibrary& usb)
    : m_view(view), m_reports(std::make_unique<ViewReports>(*this))
{
    // m_reports has to exist by now: the link, the loader and the log's listener all use it.
    m_link = std::make_unique<DeviceLink>(usb, m_log, *m_reports, 0);
    m_loader = std::make_unique<HexLoader>(PicImage, m_log, *m_reports, *m_reports);
    // The line is captured by value, because lines logged on the worker reach the view after the
    // listener has returned.
    m_log.setListener(
        [this](const std::string& line) { m_reports->onView([this, line] { m_view.appendLogLine(line); }); });
}

InterimModel::~InterimModel()
{
    // Destroying a thread that is still joinable ends the program. The listener goes after the
    // join, as the worker may log until then.
    if (m_worker.joinable())
        m_worker.join();
    m_log.setListener({});
}

const std::vector<std::string>& InterimModel::initialLogLines()
{
    static const std::vector<std::string> lines = {
        "Upload new Firmware",
        "=================",
        "",
        "press the \"Upload new Firmware\" button to select the HEX",
        "-File with the new firmware (e.g. xxxx.hex)",
    };
    return lines;
}

void InterimModel::start()
{
    m_log.add("");
    m_log.LogVerbose(" ");
    // Runs to its end here, so m_bootloaderShown is settled before the automatic upload is
    // decided. A std::exception from the check has become a dialog inside detect and does not stop
    // start.
    detect();
    if (m_automaticFile.empty())
        return;
    if (m_bootloaderShown)
        uploadClicked(0);
    else if (onUploadNotStarted)
        onUploadNotStarted();
}

void InterimModel::detectClicked()
{
    if (!m_running)
        detect();
}

void InterimModel::detect()
{
    try {
        const bool present = CheckForUsbKorbat(*m_link, *m_reports);
        // Called directly, since both callers of detect are on the view's thread. The empty text
        // on success clears an earlier problem.
        m_view.setDetectProblem(present ? std::string() : detectProblemText(*m_link));
    } catch (const std::exception& error) {
        m_view.showErrorDialog(error.what());
    }
}

void InterimModel::resetClicked()
{
    if (m_running)
        return;
    // Runs on the view's thread, so the window does not respond until ResetDevice returns.
    try {
        ResetDevice(*m_link);
    } catch (const std::exception& error) {
        m_view.showErrorDialog(error.what());
    }
}

void InterimModel::uploadClicked(int targetIndex)
{
    if (m_running)
        return;
    // Set before the thread exists, so a second click or a close already finds the upload running.
    m_running = true;
    m_view.setControlsEnabled(false);
    m_worker = std::thread([this, targetIndex] { uploadOnWorker(targetIndex); });
}

void InterimModel::uploadOnWorker(int targetIndex)
{
    std::optional<UploadResult> result;
    try {
        // m_reports is passed three times, once for each report interface the session asks for.
        UploadSession session{*m_link, *m_loader, *m_reports, *m_reports, *m_reports, targetIndex};
        result = Button45Click(session);
    } catch (const std::exception& error) {
        // The upload counts as running until the dialog is dismissed: a close waits for it.
        m_reports->waitOnView([this, text = std::string(error.what())] { m_view.showErrorDialog(text); });
    }
    // Captured by value, as result is gone when the task runs. It stays empty when an exception
    // ended the upload. Posting is the worker's last step, so the join in uploadEnded has little
    // left to wait for.
    m_view.post([this, result] { uploadEnded(result); });
}

void InterimModel::uploadEnded(const std::optional<UploadResult>& result)
{
    m_worker.join();
    // Cleared before onUploadEnded, so the callback finds the model idle.
    m_running = false;
    m_view.setControlsEnabled(true);
    if (onUploadEnded)
        onUploadEnded(result);
    // Cleared as it is read, so repeated close requests during one upload close the window once.
    if (std::exchange(m_closeDeferred, false))
        m_view.closeWindow();
}

bool InterimModel::closeRequested()
{
    if (!m_running)
        return true;
    // Remembered for uploadEnded, which calls closeWindow once the worker has been joined.
    m_closeDeferred = true;
    return false;
}

std::string uploadResultText(const std::optional<UploadResult>& result)
{
    if (!result)
        return "abandoned by an error";
    // Has no default label, so a compiler can warn when a new status is not handled; a value
    // outside the list falls through to "unknown".
    switch (result->status) {
    case UploadResult::Status::Ok:
        return "OK";
    case UploadResult::Status::FlashError:
        return "Flash-Error";
    case UploadResult::Status::TransferFailed:
        return "transfer failed";
    case UploadResult::Status::TooLarge:
        return "file too large for the target";
    case UploadResult::Status::NoProgramData:
        return "no program data in the file";
    case UploadResult::Status::NotLoaded:
        return "no file loaded";
    }
    return "unknown";
}

} // namespace pindrel
