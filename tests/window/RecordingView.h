#pragma once

// A window view for the model's tests: it notes every call as a line, answers the file dialog
// from a queue, and runs posted tasks only when the test pumps them, on the test's thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PostedTasks.h"
#include "window/WindowView.h"

namespace pindrel::test {

class RecordingView : public WindowView {
  public:
    std::vector<std::string> events;
    std::vector<FileDialogSetup> dialogs;
    std::deque<std::optional<std::string>> fileAnswers;
    // Run while a box or the error dialog is up, before it is dismissed.
    std::function<void()> whileBoxUp;
    std::function<void()> whileErrorUp;

    void showFace(Face face) override { note(face == Face::Bootloader ? "face bootloader" : "face detect"); }
    void setDetectProblem(std::string_view text) override { note("problem " + std::string(text)); }
    void appendLogLine(std::string_view line) override { note("log " + std::string(line)); }
    void setGaugeVisible(bool visible) override { note(visible ? "gauge shown" : "gauge hidden"); }
    void setGaugeColor(GaugeColor color) override
    {
        note("gauge color " + std::to_string(color.red) + "," + std::to_string(color.green) + "," +
             std::to_string(color.blue));
    }
    void setGaugeProgress(int percent) override { progress.push_back(percent); }
    void setStatusPanel(int panel, std::string_view text) override
    {
        note("panel " + std::to_string(panel) + " " + std::string(text));
    }
    void setControlsEnabled(bool enabled) override { note(enabled ? "controls on" : "controls off"); }
    std::optional<std::string> askForFile(const FileDialogSetup& setup) override
    {
        note("file dialog");
        dialogs.push_back(setup);
        if (fileAnswers.empty())
            throw std::logic_error("a file dialog nobody expected");
        auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    void showMessageBox(std::string_view text) override
    {
        note("box " + std::string(text));
        if (whileBoxUp)
            whileBoxUp();
    }
    void showErrorDialog(std::string_view text) override
    {
        note("error " + std::string(text));
        if (whileErrorUp)
            whileErrorUp();
    }
    void closeWindow() override { note("close"); }

    void post(std::function<void()> task) override { m_tasks.post(std::move(task)); }
    void pumpUntil(const std::function<bool()>& done) { m_tasks.pumpUntil(done); }
    std::size_t queued() const { return m_tasks.queued(); }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& e : events)
            if (e.rfind("log ", 0) == 0)
                lines.push_back(e.substr(4));
        return lines;
    }
    bool saw(const std::string& event) const
    {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
    // Position of the first event equal to `event`, events.size() when there is none.
    std::size_t indexOf(const std::string& event) const
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == event)
                return i;
        return events.size();
    }

    std::vector<int> progress;

  private:
    void note(std::string event) { events.push_back(std::move(event)); }

    PostedTasks m_tasks;
};

} // namespace pindrel::test
