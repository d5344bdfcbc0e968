#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "protocol/Upload.h"
#include "report/Log.h"

class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace pindrel {

class DeviceLink;
class FileChooser;
class GaugeWidget;
class HexLoader;
class QtBootPanel;
class QtFileChooser;
class QtGauge;
class QtMessageBox;
class QtStatusBar;
class UsbLibrary;

// The program's one window, form `bootloader`. Its handlers call the operations of the core
// library and show what they report; no protocol or file logic lives here.
//
// The upload keeps the one thread, as every handler does: between its progress steps it lets
// Qt deliver events, so the window keeps painting and answering the window system. Its
// controls are disabled meanwhile, so they take no input, and a close request waits until the
// upload has ended.
class Tbootloader : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kClientWidth = 569;
    static constexpr int kClientHeight = 286;
    static constexpr int kLeft = 414;
    static constexpr int kTop = 267;
    static constexpr int kStatusBarHeight = 23;

    // The device link talks to `usb` as instance 0.
    explicit Tbootloader(UsbLibrary& usb, QWidget* parent = nullptr);
    ~Tbootloader() override;

    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button44Click();
    void Button45Click();

    // Controls under the names the form gives them.
    QStatusBar* StatusBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    // On the "detect bootloader" face: why a device that is attached gave no bootloader, and
    // the fix when it is known. Hidden when there is nothing to say.
    QLabel* DetectProblem = nullptr;
    QGroupBox* BootGroupBox = nullptr;
    GaugeWidget* BootGauge = nullptr;
    QPlainTextEdit* Memo18 = nullptr;
    QGroupBox* TargetRadioGroup = nullptr;
    QPushButton* Button45 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* Button44 = nullptr;
    QPushButton* Button2 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

    // TargetRadioGroup's selected item, -1 when none is.
    int targetIndex() const;
    QRadioButton* targetItem(int index) const;
    QLabel* statusPanel(int panel) const;

    LineLog& log() { return m_log; }
    DeviceLink& link() { return *m_link; }
    HexLoader& loader() { return *m_loader; }

    // The file the upload's file dialog offers the first time it opens, instead of "*.hex".
    void preselectFile(const QString& path);

    // Replaces OpenDialog1 in the upload; nullptr brings it back. For tests and automation.
    void setFileChooser(FileChooser* chooser) { m_chooserOverride = chooser; }

    bool uploadRunning() const { return m_uploadRunning; }
    // The result of the last upload that ran to its end, none when an error abandoned it.
    const std::optional<UploadResult>& lastUpload() const { return m_lastUpload; }

  signals:
    void uploadEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class UploadScope;

    void createControls();
    void arrangeTabOrder();
    void wireHandlers();
    void placeStatusBar();
    void detectBootloader();
    void setControlsEnabled(bool enabled);
    void appendToMemo(const std::string& line);
    void keepWindowAlive();
    template <typename Action> void runAction(Action&& action);

    LineLog m_log;
    QButtonGroup* m_targetItems = nullptr;
    QLabel* m_panels[2] = {nullptr, nullptr};
    std::unique_ptr<QtMessageBox> m_messageBox;
    std::unique_ptr<QtStatusBar> m_statusBar;
    std::unique_ptr<QtGauge> m_gauge;
    std::unique_ptr<QtBootPanel> m_bootPanel;
    std::unique_ptr<QtFileChooser> m_fileChooser;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<HexLoader> m_loader;
    FileChooser* m_chooserOverride = nullptr;
    bool m_uploadRunning = false;
    bool m_closeDeferred = false;
    std::optional<UploadResult> m_lastUpload;
};

} // namespace pindrel
