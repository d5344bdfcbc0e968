#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/QtFrontend.h"
#include "window/WindowView.h"

namespace pindrel {

class Tbootloader;

// The Qt window as the model's view: draws on the form's widgets, asks with its dialogs, and
// runs posted tasks from the event loop.
class QtWindowView : public WindowView {
  public:
    explicit QtWindowView(Tbootloader& window);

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
    Tbootloader& m_window;
    QtFileChooser m_fileChooser;
    // Where the focus was when the controls went off.
    QPointer<QWidget> m_focus;
};

} // namespace pindrel
