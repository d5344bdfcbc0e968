#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "report/Frontend.h"

class QFileDialog;
class QLabel;
class QWidget;

namespace pindrel {

class GaugeWidget;

QString toQString(std::string_view text);

// The window's side of the operations' frontend interfaces.

class QtMessageBox : public MessageWindow {
  public:
    explicit QtMessageBox(QWidget* parent) : m_parent(parent) {}
    void showMessage(std::string_view text) override;

  private:
    QWidget* m_parent;
};

class QtStatusBar : public StatusBar {
  public:
    QtStatusBar(QLabel* panel0, QLabel* panel1) : m_panels{panel0, panel1} {}
    void setPanelText(int panel, std::string_view text) override;

  private:
    QLabel* m_panels[2];
};

class QtGauge : public Gauge {
  public:
    // afterRepaint runs after every progress step, while the operation keeps the thread.
    QtGauge(GaugeWidget* gauge, std::function<void()> afterRepaint)
        : m_gauge(gauge), m_afterRepaint(std::move(afterRepaint))
    {
    }
    void setGaugeVisible(bool visible) override;
    void setGaugeColor(GaugeColor color) override;
    void setProgress(int percent, std::int32_t address) override;

  private:
    GaugeWidget* m_gauge;
    std::function<void()> m_afterRepaint;
};

class QtBootPanel : public BootPanel {
  public:
    explicit QtBootPanel(QWidget* panel) : m_panel(panel) {}
    void setBootPanelVisible(bool visible) override;

  private:
    QWidget* m_panel;
};

// Sets up the window's file dialog as the operation asks and shows it modally.
class QtFileChooser : public FileChooser {
  public:
    explicit QtFileChooser(QFileDialog* dialog) : m_dialog(dialog) {}
    std::optional<std::string> chooseFile(const FileDialogSetup& setup) override;
    // The next dialog offers this file, in its folder, instead of the operation's initial name.
    void preselect(const QString& path) { m_preselected = path; }

  private:
    QFileDialog* m_dialog;
    QString m_preselected;
};

// Answers every file choice with one path without asking: the --upload-file automation aid.
class FixedFileChooser : public FileChooser {
  public:
    explicit FixedFileChooser(std::string path) : m_path(std::move(path)) {}
    std::optional<std::string> chooseFile(const FileDialogSetup&) override { return m_path; }

  private:
    std::string m_path;
};

} // namespace pindrel
