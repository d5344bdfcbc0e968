/*
 * Carries out a firmware upload once its file is chosen: the load comes first, and only a loaded
 * image goes on to FlashImage.
 */
#include "window/UploadSession.h"

#include "device/DeviceLink.h"
#include "image/HexLoader.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

const FileDialogSetup& uploadFileDialog()
{
    static const FileDialogSetup setup{"load HEX-File", "*.hex", "*.hex", false};
    return setup;
}

UploadResult Button45Click(UploadSession& session, const std::optional<std::string>& chosen)
{
    Log& log = session.link.log();
    log.add("");
    if (chosen)
        session.loader.HexFileName = *chosen;

    // A failed load gives a default UploadResult, and nothing is flashed.
    if (!LoadUploadFile(session.loader, log, session.status))
        return {};
    return FlashImage(session.link, session.loader.image(), session.target, session.gauge, session.options);
}

} // namespace pindrel
