#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cli/DeviceRun.h"
#include "cli/ExitCode.h"
#include "jobs/BoardGroup.h"

namespace pindrel::cli {

class Session;

// The console's side of a group of boards: the selected one, or with --all every attached
// one, each drawn by its DeviceRun; the result lines and --json objects at the end.
class DeviceGroup {
  public:
    explicit DeviceGroup(Session& session);

    // The window's detection on each device in turn. True when at least one answered.
    bool detect();

    // The job on every device that is still fine, each on its own thread when there are several.
    void run(const std::function<Outcome(DeviceRun&)>& job);

    BoardGroup& boards() { return m_group; }
    DeviceRun& deviceOf(const BoardRun& board);

    // With --all, one result line per device; returns the highest code.
    ExitCode finish();

  private:
    static std::string identityOf(DeviceRun& device);

    Session& m_session;
    bool m_tagged;
    bool m_nothingAttached = false;
    // Before the group, whose boards report to them.
    std::vector<std::unique_ptr<DeviceRun>> m_devices;
    BoardGroup m_group;
};

} // namespace pindrel::cli
