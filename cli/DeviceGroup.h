#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cli/DeviceRun.h"
#include "cli/ExitCode.h"

namespace pindrel::cli {

class Session;

// The devices one command works on: the selected one, or with --all every attached one, each
// with its own DeviceRun and its own outcome. One device failing does not stop the others.
class DeviceGroup {
  public:
    explicit DeviceGroup(Session& session);

    // The window's detection on each device in turn. Returns Ok when at least one answered.
    ExitCode detect();

    // The job on every device that is still fine, each on its own thread when there are
    // several. An exception ends only its own device's job.
    void run(const std::function<ExitCode(DeviceRun&)>& job);

    // Every device that is still fine ends with this code and outcome (a file that did not load).
    void failAll(ExitCode code, const std::string& outcome);

    // With --all, one result line per device; returns the highest code.
    ExitCode finish();

  private:
    ExitCode guarded(DeviceRun& device, const std::function<ExitCode(DeviceRun&)>& job);
    static std::string identityOf(DeviceRun& device);

    Session& m_session;
    bool m_tagged;
    bool m_nothingAttached = false;
    std::vector<std::unique_ptr<DeviceRun>> m_devices;
    std::vector<ExitCode> m_codes;
};

} // namespace pindrel::cli
