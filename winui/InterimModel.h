#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Upload.h"
#include "report/Log.h"
#include "window/WindowView.h"

namespace pindrel {

class DeviceLink;
class HexLoader;
class UsbLibrary;

// Stands in for the shared window model (window/WindowModel) until it lands, with the same
// calls: what a click does, which face shows, when the window may close. The upload runs on a
// worker and reaches the view only through post().
class InterimModel {
  public:
    InterimModel(WindowView& view, UsbLibrary& usb);
    ~InterimModel();
    InterimModel(const InterimModel&) = delete;
    InterimModel& operator=(const InterimModel&) = delete;

    static const std::vector<std::string>& initialLogLines();

    void start();
    void detectClicked();
    void uploadClicked(int targetIndex);
    void resetClicked();
    // True: close now. False: an upload runs; the model closes the view once it has ended.
    bool closeRequested();
    bool running() const { return m_running; }

    // --upload-file: start() presses the upload with this file instead of asking for one.
    void setAutomaticFile(std::string path) { m_automaticFile = std::move(path); }
    void preselectFile(std::string path) { m_preselected = std::move(path); }

    std::function<void(const std::optional<UploadResult>&)> onUploadEnded;
    // --upload-file without a bootloader: nothing was started.
    std::function<void()> onUploadNotStarted;

  private:
    class ViewReports;

    void detect();
    void uploadOnWorker(int targetIndex);
    void uploadEnded(const std::optional<UploadResult>& result);

    WindowView& m_view;
    LineLog m_log;
    std::unique_ptr<ViewReports> m_reports;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<HexLoader> m_loader;
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    bool m_closeDeferred = false;
    bool m_bootloaderShown = false;
    std::string m_automaticFile;
    std::string m_preselected;
};

// The upload's end in the words `--upload-file` prints: "OK", "Flash-Error", ...
std::string uploadResultText(const std::optional<UploadResult>& result);

} // namespace pindrel
