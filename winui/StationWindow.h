#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "window/StationModel.h"

namespace pindrel {
class UsbLibrary;
}

namespace pindrel::win {

class TileBoard;

// The flashing station's window in plain Win32: settings, one large button, the counters, the
// tiles and the last failures. It draws what the station model gives and hands it every edit
// and click.
class StationWindow : public StationWindowView {
  public:
    // programTitle captions its questions, as the program's message boxes are.
    StationWindow(HINSTANCE instance, std::wstring programTitle, UsbLibrary& usb, const StationFields& fields,
                  jobs::OutcomeCode code, jobs::StationRequest line);
    ~StationWindow() override;
    StationWindow(const StationWindow&) = delete;
    StationWindow& operator=(const StationWindow&) = delete;

    StationModel& model() { return *m_model; }
    HWND handle() const { return m_window; }
    void show(int showCommand);

    void draw(const StationPicture& picture) override;
    void playSound(StationSound sound) override;
    std::optional<std::string> askForFile(const FileDialogSetup& setup) override;
    bool confirm(std::string_view question) override;
    void closeWindow() override;
    void post(std::function<void()> task) override;

  private:
    enum ControlId : int {
        kFileButton = 301,
        kTarget,
        kFast,
        kCount,
        kLog,
        kSound,
        kNumbered,
        kSerialAt,
        kSerialStart,
        kSerialStep,
        kSerialFormat,
        kMainButton,
    };

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    // StationWindowForm.cpp: the controls, and their places at a client size.
    void createControls();
    void arrange(int width, int height);
    // The least client area where every control has its room.
    static SIZE minimumClientSize();
    HWND control(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, int id, HFONT font);
    void onCommand(int id, int notice);
    void fieldsEdited();
    LRESULT colorStatic(HDC dc, HWND control);

    HINSTANCE m_instance;
    std::wstring m_programTitle;
    HWND m_window = nullptr;
    // post() runs on any thread: it reads the window's handle only through this.
    std::atomic<HWND> m_postTarget{nullptr};
    std::unique_ptr<StationModel> m_model;
    std::unique_ptr<TileBoard> m_tiles;
    HFONT m_font = nullptr, m_boldFont = nullptr, m_buttonFont = nullptr, m_counterFont = nullptr;
    std::vector<StationFailure> m_shownFailures;
    bool m_drawing = false; // the fields are being filled from the picture: not the operator's edits
    bool m_statusIsProblem = false;

    HWND m_settings = nullptr, m_fileButton = nullptr, m_fileFacts = nullptr, m_target = nullptr, m_fast = nullptr;
    HWND m_countLabel = nullptr, m_count = nullptr, m_logLabel = nullptr, m_log = nullptr, m_sound = nullptr;
    HWND m_numbered = nullptr, m_serialAt = nullptr, m_startLabel = nullptr, m_serialStart = nullptr;
    HWND m_stepLabel = nullptr, m_serialStep = nullptr, m_serialFormat = nullptr, m_nextSerial = nullptr;
    HWND m_mainButton = nullptr, m_status = nullptr, m_failures = nullptr;
    HWND m_passed = nullptr, m_failed = nullptr, m_yield = nullptr, m_rate = nullptr, m_batch = nullptr,
         m_elapsed = nullptr;
};

} // namespace pindrel::win
