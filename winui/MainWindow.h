#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "window/WindowView.h"

namespace pindrel::win {

// What the window's controls ask the model to do.
struct WindowActions {
    std::function<void()> detect;
    std::function<void(int targetIndex)> upload;
    std::function<void()> reset;
    // True: close now; false: the model calls closeWindow() later.
    std::function<bool()> closeRequested;
};

// The program's window in plain Win32, form `bootloader`: draws what the model says and
// forwards clicks.
class MainWindow : public WindowView {
  public:
    static constexpr int kLeft = 414;
    static constexpr int kTop = 267;
    static constexpr int kClientWidth = 569;
    static constexpr int kClientHeight = 286;

    MainWindow(HINSTANCE instance, std::wstring title, std::wstring programTitle);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void setActions(WindowActions actions) { m_actions = std::move(actions); }
    void setLogText(const std::vector<std::string>& lines);
    void show(int showCommand);
    HWND handle() const { return m_window; }
    int targetIndex() const;

    void showFace(Face face) override;
    void setDetectProblem(std::string_view text) override;
    void appendLogLine(std::string_view line) override;
    void setGaugeVisible(bool visible) override;
    void setGaugeColor(GaugeColor color) override;
    void setGaugeProgress(int percent) override;
    void setStatusPanel(int panel, std::string_view text) override;
    void setControlsEnabled(bool enabled) override;
    std::optional<std::string> askForFile(const FileDialogSetup& setup) override;
    void showMessageBox(std::string_view text) override;
    void showErrorDialog(std::string_view text) override;
    void closeWindow() override;
    void post(std::function<void()> task) override;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void arrangeTabOrder();
    void onCommand(int id);
    HWND control(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, int id, RECT place,
                 HFONT font);

    HINSTANCE m_instance;
    std::wstring m_programTitle;
    HWND m_owner = nullptr; // the task bar's button, with the program's title
    HWND m_window = nullptr;
    WindowActions m_actions;
    HFONT m_formFont = nullptr, m_bigFont = nullptr, m_button45Font = nullptr;

    HWND StatusBar1 = nullptr, Button1 = nullptr, DetectProblem = nullptr, BootGroupBox = nullptr;
    HWND BootGauge = nullptr, Memo18 = nullptr, TargetRadioGroup = nullptr, Button45 = nullptr;
    HWND Label6 = nullptr, Button44 = nullptr, Button2 = nullptr;
    std::vector<HWND> m_targetItems;
    HWND m_focusBeforeDisable = nullptr;
    HWND m_lastFocus = nullptr;
};

} // namespace pindrel::win
