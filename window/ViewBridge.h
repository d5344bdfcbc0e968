#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "report/Frontend.h"
#include "window/WindowView.h"

namespace pindrel {

// The operations' frontend interfaces on top of a window view. On the view's thread (the one
// that made the bridge) each call reaches the view at once; from any other thread it is posted,
// so a worker's reports arrive in the order it made them. A message box asked for by a worker
// is shown on the view's thread and the worker waits until it is dismissed, as it would if it
// had shown the box itself.
class ViewBridge : public MessageWindow, public StatusBar, public Gauge, public BootPanel {
  public:
    explicit ViewBridge(WindowView& view);
    ~ViewBridge() override;
    ViewBridge(const ViewBridge&) = delete;
    ViewBridge& operator=(const ViewBridge&) = delete;

    void appendLogLine(const std::string& line);
    // Runs task with the view on the view's thread: now when called there, else posted.
    void onView(std::function<void(WindowView&)> task);
    // Posted even on the view's thread: runs after everything posted before it.
    void later(std::function<void(WindowView&)> task);

    void showMessage(std::string_view text) override;
    void setPanelText(int panel, std::string_view text) override;
    void setGaugeVisible(bool visible) override;
    void setGaugeColor(GaugeColor color) override;
    void setProgress(int percent, std::int32_t address) override;
    void setBootPanelVisible(bool visible) override;

    // The window goes away: tasks still queued do nothing, and a worker waiting for a box goes on.
    void abandon();
    bool onViewThread() const { return std::this_thread::get_id() == m_viewThread; }

  private:
    // Shared with the posted tasks, which may run after the bridge is gone.
    struct State {
        WindowView* view = nullptr;
        bool alive = true; // touched on the view's thread only
        std::mutex mutex;
        std::condition_variable changed;
        bool abandoned = false;
    };

    std::shared_ptr<State> m_state;
    std::thread::id m_viewThread;
    // The gauge's last percent sent: a pass reports every chunk, the view needs each value once.
    int m_shownPercent = -1;
};

} // namespace pindrel
