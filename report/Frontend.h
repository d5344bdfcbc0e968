#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pindrel {

// The small interfaces through which operations reach whoever shows them: the window, the
// command-line tool or a test. Each has a do-nothing default so a caller implements only
// what it shows.

// A modal box with one OK button; returns once it has been dismissed.
class MessageWindow {
  public:
    virtual ~MessageWindow() = default;
    virtual void showMessage(std::string_view text) = 0;
};

// The status bar: panel 0 the chosen file's name, panel 1 the load error text.
class StatusBar {
  public:
    virtual ~StatusBar() = default;
    virtual void setPanelText(int panel, std::string_view text) = 0;
};

struct GaugeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const GaugeColor&, const GaugeColor&) = default;
};

inline constexpr GaugeColor kGaugeBlue{0, 0, 255};
inline constexpr GaugeColor kGaugeGreen{0, 128, 0};
inline constexpr GaugeColor kGaugeRed{255, 0, 0};

// What the pass that moves a gauge is doing. Operations report the phase; each view chooses
// how to show it.
enum class GaugePhase {
    Writing,
    ReadingBack,
    Mismatch, // reading back, from the first difference on
};

// The window's colour for a phase: blue, green, red.
constexpr GaugeColor gaugeColor(GaugePhase phase)
{
    switch (phase) {
    case GaugePhase::Writing:
        return kGaugeBlue;
    case GaugePhase::ReadingBack:
        return kGaugeGreen;
    case GaugePhase::Mismatch:
        break;
    }
    return kGaugeRed;
}

// The progress gauge. Calls may come from the thread that runs the operation; a window
// carries them to its own thread.
class Gauge {
  public:
    virtual ~Gauge() = default;
    virtual void setGaugeVisible(bool visible) = 0;
    // A view that shows the phase by words overrides this; one that paints it gets its colour.
    virtual void setGaugePhase(GaugePhase phase) { setGaugeColor(gaugeColor(phase)); }
    virtual void setGaugeColor(GaugeColor) {}
    // percent 0..100; address is the block or chunk about to be sent, for progress lines.
    virtual void setProgress(int percent, std::int32_t address) = 0;
};

// The "Bootloader functions" panel, shown only while a bootloader answers.
class BootPanel {
  public:
    virtual ~BootPanel() = default;
    virtual void setBootPanelVisible(bool visible) = 0;
};

// The file-open dialog of the upload; the front end shows it before the operation starts.
struct FileDialogSetup {
    std::string title;       // "load HEX-File"
    std::string filter;      // "*.hex"
    std::string initialName; // "*.hex"
    bool mustExist = false;  // a missing file is allowed; the loader reports it
};

// Do-nothing stand-ins for callers that do not show a part.
class NullMessageBox : public MessageWindow {
  public:
    void showMessage(std::string_view) override {}
};
class NullStatusBar : public StatusBar {
  public:
    void setPanelText(int, std::string_view) override {}
};
class NullGauge : public Gauge {
  public:
    void setGaugeVisible(bool) override {}
    void setGaugeColor(GaugeColor) override {}
    void setProgress(int, std::int32_t) override {}
};
class NullBootPanel : public BootPanel {
  public:
    void setBootPanelVisible(bool) override {}
};

} // namespace pindrel
