#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "window/WindowModel.h"

class QButtonGroup;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace pindrel {

class GaugeWidget;
class QtWindowView;
class UsbLibrary;

// The program's one window, form `bootloader`: its widgets and layout. Its handlers hand each
// click to the window model, which decides; the model reaches the widgets through a
// QtWindowView and runs its operations on a worker, so the event loop keeps running.
class Tbootloader : public QWidget {
    Q_OBJECT

  public:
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

    WindowModel& model() { return *m_model; }
    WindowView& view();
    LineLog& log() { return m_model->log(); }

    // The file the upload's file dialog offers the first time it opens, instead of "*.hex".
    void preselectFile(const QString& path);

    bool uploadRunning() const { return m_model->running(); }
    // The result of the last upload that ran to its end, none when an error abandoned it.
    const std::optional<UploadResult>& lastUpload() const { return m_model->lastUpload(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createControls();
    void createTargetItems();
    void arrangeTabOrder();
    void wireHandlers();
    void placeStatusBar();

    QButtonGroup* m_targetItems = nullptr;
    QLabel* m_panels[2] = {nullptr, nullptr};
    std::unique_ptr<QtWindowView> m_view;
    std::unique_ptr<WindowModel> m_model;
};

} // namespace pindrel
