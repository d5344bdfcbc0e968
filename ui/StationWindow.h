#pragma once

#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "window/StationModel.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace pindrel {

class UsbLibrary;

// The station's tiles, painted from the layout both windows share.
class TileBoard : public QWidget {
  public:
    explicit TileBoard(QWidget* parent = nullptr);
    void setTiles(const std::vector<StationTile>& tiles);
    const std::vector<StationTile>& tiles() const { return m_tiles; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitHeight();
    std::vector<StationTile> m_tiles;
};

// The flashing station's window: settings, one large button, the tiles, the counters and the
// last failures. It draws what the station model gives and hands it every edit and click.
class StationWindow : public QWidget, public StationWindowView {
    Q_OBJECT

  public:
    StationWindow(UsbLibrary& usb, const StationFields& fields, jobs::OutcomeCode code, jobs::StationRequest line,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    StationModel& model() { return *m_model; }

    void draw(const StationPicture& picture) override;
    void playSound(StationSound kind) override;
    std::optional<std::string> askForFile(const FileDialogSetup& setup) override;
    bool confirm(std::string_view question) override;
    void closeWindow() override;
    void post(std::function<void()> task) override;

    // The controls, for the tests.
    QPushButton* fileButton = nullptr;
    QLabel* fileFacts = nullptr;
    QComboBox* target = nullptr;
    QCheckBox* fast = nullptr;
    QLineEdit* count = nullptr;
    QLineEdit* log = nullptr;
    QCheckBox* sound = nullptr;
    QCheckBox* numbered = nullptr;
    QLineEdit* serialAt = nullptr;
    QLineEdit* serialStart = nullptr;
    QLineEdit* serialStep = nullptr;
    QLineEdit* serialFormat = nullptr;
    QLabel* nextSerial = nullptr;
    QPushButton* mainButton = nullptr;
    QLabel* status = nullptr;
    QLabel* passed = nullptr;
    QLabel* failed = nullptr;
    QLabel* yield = nullptr;
    QLabel* rate = nullptr;
    QLabel* batch = nullptr;
    QLabel* elapsed = nullptr;
    QScrollArea* tileArea = nullptr;
    TileBoard* tileBoard = nullptr;
    QTreeWidget* failures = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void createControls();
    QWidget* createSettings();
    QWidget* createCounters();
    void fieldsEdited();

    std::unique_ptr<StationModel> m_model;
    QFileDialog* m_dialog = nullptr;
    QTimer m_clock;
    std::vector<StationFailure> m_shownFailures;
    bool m_drawing = false; // the fields are being filled from the picture: not the operator's edits
    bool m_closing = false; // the model let the window close
};

} // namespace pindrel
