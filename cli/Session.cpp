/*
 * Ties one run's options and outputs to a backend that is opened on demand. selectBoards goes
 * through usb, which opens and wraps the backend once; finish does nothing while no backend is
 * open.
 */
#include "cli/Session.h"

namespace pindrel::cli {

Session::Session(const CliOptions& options, Console& console, JsonOutput* json)
    : m_options(options), m_console(console), m_json(json)
{
}

UsbLibrary& Session::usb()
{
    if (!m_backend) {
        m_backend = openBackend(m_options);
        // The wrapper is made from the backend's library. m_usb is declared after m_backend, so it
        // is destroyed first.
        m_usb = std::make_unique<CancellableUsb>(m_backend->usb(), cancelFlag());
    }
    return *m_usb;
}

void Session::finish()
{
    if (m_backend)
        m_backend->finish();
}

std::vector<SelectedBoard> Session::selectBoards()
{
    BoardSelection selection = pindrel::selectBoards(usb(), {m_options.all, m_options.device});
    if (selection.namedMissing)
        throw NoSuchDeviceError("no device " + *m_options.device + " attached (" + std::to_string(selection.attached) +
                                " attached; see `pindrel-cli list`)");
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(selection.boards);
}

} // namespace pindrel::cli
