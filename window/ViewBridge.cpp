/*
 * Passes reports from any thread to a window view that is used on one thread only. Calls from
 * other threads become posted tasks that share ownership of the state, so they can outlive the
 * bridge.
 */
#include "window/ViewBridge.h"

#include <utility>

namespace pindrel {

ViewBridge::ViewBridge(WindowView& view) : m_state(std::make_shared<State>()), m_viewThread(std::this_thread::get_id())
{
    m_state->view = &view;
}

ViewBridge::~ViewBridge()
{
    // Releases a worker waiting in showMessage(), which would otherwise wait for a box that may
    // never be shown.
    abandon();
    m_state->alive = false;
}

void ViewBridge::abandon()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->abandoned = true;
    }
    m_state->changed.notify_all();
}

void ViewBridge::later(std::function<void(WindowView&)> task)
{
    m_state->view->post([state = m_state, task = std::move(task)] {
        if (state->alive)
            task(*state->view);
    });
}

void ViewBridge::onView(std::function<void(WindowView&)> task)
{
    if (onViewThread())
        task(*m_state->view);
    else
        later(std::move(task));
}

void ViewBridge::appendLogLine(const std::string& line)
{
    onView([line](WindowView& view) { view.appendLogLine(line); });
}

void ViewBridge::showMessage(std::string_view text)
{
    if (onViewThread()) {
        m_state->view->showMessageBox(text);
        return;
    }
    // Shared with the task, which may run after an abandoned wait has returned and its locals are
    // gone.
    auto dismissed = std::make_shared<bool>(false);
    later([state = m_state, dismissed, text = std::string(text)](WindowView& view) {
        view.showMessageBox(text);
        {
            std::lock_guard lock(state->mutex);
            *dismissed = true;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(m_state->mutex);
    // The condition is tested under the mutex, so a dismissal that comes before the wait is not
    // missed.
    m_state->changed.wait(lock, [&] { return *dismissed || m_state->abandoned; });
}

void ViewBridge::setPanelText(int panel, std::string_view text)
{
    onView([panel, text = std::string(text)](WindowView& view) { view.setStatusPanel(panel, text); });
}

void ViewBridge::setGaugeVisible(bool visible)
{
    // No percent equals -1, so the next progress is sent even if it repeats the last value.
    m_shownPercent = -1;
    onView([visible](WindowView& view) { view.setGaugeVisible(visible); });
}

void ViewBridge::setGaugeColor(GaugeColor color)
{
    onView([color](WindowView& view) { view.setGaugeColor(color); });
}

void ViewBridge::setProgress(int percent, std::int32_t)
{
    // Reports of 40, 40 and 41 percent reach the view as 40 and 41.
    if (std::exchange(m_shownPercent, percent) == percent)
        return;
    onView([percent](WindowView& view) { view.setGaugeProgress(percent); });
}

void ViewBridge::setBootPanelVisible(bool visible)
{
    onView([visible](WindowView& view) { view.showFace(visible ? Face::Bootloader : Face::Detect); });
}

} // namespace pindrel
