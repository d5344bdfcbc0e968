#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/CancellableUsb.h"
#include "protocol/Upload.h"
#include "report/Log.h"
#include "window/ViewBridge.h"
#include "window/WindowView.h"

namespace pindrel {

class DeviceLink;
class HexLoader;
class UsbLibrary;

// The window's behaviour, for any view: what each button does, which face and texts show, when
// the window may close. Detection, upload and reset run on a worker; while one runs the
// controls are off and a close waits for its end. Every call comes on the view's thread.
class WindowModel {
  public:
    // The device link talks to `usb` as instance 0.
    WindowModel(WindowView& view, UsbLibrary& usb);
    ~WindowModel();
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

    // The log's lines before anything is logged.
    static const std::vector<std::string>& initialLogLines();

    // FormCreate: the first log lines and the start-up detection, finished when it returns so
    // that the window shows with its face settled (a box it raises comes before the window).
    void start();
    // This build reaches no device: said in the log and in a box.
    void reportNoBackend();

    void detectClicked();
    // targetIndex is the target radio group's item: any item outside the table counts as the first.
    void uploadClicked(int targetIndex);
    void resetClicked();
    // true: close now. false: the close waits for the running operation, its error dialog
    // included; the model then calls closeWindow.
    bool closeRequested();

    bool running() const { return m_running; }
    // Whether the last detection found a bootloader; not while an operation runs.
    bool bootloaderPresent() const;

    // The upload takes this file without asking (the --upload-file aid).
    void setAutomaticFile(std::string path) { m_automaticFile = std::move(path); }
    // The file the next file dialog offers instead of its pattern, once.
    void preselectFile(std::string path) { m_preselected = std::move(path); }

    // After every upload, on the view's thread: its result, none when an error abandoned it.
    std::function<void(const std::optional<UploadResult>&)> onUploadEnded;
    const std::optional<UploadResult>& lastUpload() const { return m_lastUpload; }

    // Stops the running operation after the exchange in flight; the mark is then never written.
    void requestCancel() { m_cancelled = true; }
    const std::atomic<bool>& cancelFlag() const { return m_cancelled; }

    LineLog& log() { return m_log; }

  private:
    struct Outcome;

    // Marks the operation running and turns the controls off.
    void beginOperation();
    // Runs work on the worker; its end comes back on the view's thread.
    void runOnWorker(bool upload, std::function<std::optional<UploadResult>()> work);
    void finishOperation(Outcome outcome);
    void detect();

    WindowView& m_view;
    ViewBridge m_bridge;
    LineLog m_log;
    std::atomic<bool> m_cancelled{false};
    CancellableUsb m_usb;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<HexLoader> m_loader;
    std::thread m_worker;
    bool m_running = false;
    bool m_closeDeferred = false;
    std::optional<std::string> m_automaticFile;
    std::optional<std::string> m_preselected;
    std::optional<UploadResult> m_lastUpload;
};

// The end of an upload in words, as the --upload-file aid prints it.
std::string uploadResultText(const std::optional<UploadResult>& result);

} // namespace pindrel
