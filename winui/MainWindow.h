#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "window/Form.h"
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
    // The form's caption and place come from its table; the task bar shows `programTitle`.
    MainWindow(HINSTANCE instance, std::wstring programTitle);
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
    enum ControlId : int {
        kButton1 = 101,
        kButton2 = 102,
        kButton44 = 144,
        kButton45 = 145,
        kMemo18 = 118,
        kFirstTargetItem = 200,
    };
    static constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void arrangeTabOrder();
    void onCommand(int id);
    std::vector<HWND> tabOrderOf(form::Id parent) const;
    HFONT font(int height, bool bold);
    HWND control(const wchar_t* className, const std::wstring& text, DWORD style, HWND parent, int id,
                 const form::Place& place, HFONT font);
    // A control of the form's table, in its parent there; `id` is its command's.
    HWND control(const wchar_t* className, form::Id formId, DWORD style, int id);

    struct Font {
        int height;
        bool bold;
        HFONT handle;
    };

    HINSTANCE m_instance;
    std::wstring m_programTitle;
    HWND m_owner = nullptr; // the task bar's button, with the program's title
    HWND m_window = nullptr;
    WindowActions m_actions;
    std::vector<Font> m_fonts;
    std::array<HWND, form::kControls.size()> m_controls{};

    HWND StatusBar1 = nullptr, Button1 = nullptr, DetectProblem = nullptr, BootGroupBox = nullptr;
    HWND BootGauge = nullptr, Memo18 = nullptr, TargetRadioGroup = nullptr, Button45 = nullptr;
    HWND Label6 = nullptr, Button44 = nullptr, Button2 = nullptr;
    std::vector<HWND> m_targetItems;
    HWND m_focusBeforeDisable = nullptr;
    HWND m_lastFocus = nullptr;
};

} // namespace pindrel::win
