/*
 * Runs the passes of an upload or a verification in order and turns what they leave in one
 * UploadResult into the outcome. An image that does not fit is refused before any pass runs. The
 * normal upload writes, compares and then finishes; a pass that returns false has already filled
 * in the failure, so the result goes back unchanged.
 */
#include "protocol/Upload.h"

// The order of an upload and of a verification; the passes themselves live one per file.
#include <string>

#include "image/HexLoader.h"
#include "protocol/ImageFit.h"
#include "protocol/UploadPasses.h"
#include "protocol/UploadSteps.h"
#include "report/Frontend.h"
#include "report/HexText.h"
#include "report/Log.h"
#include "wire/Targets.h"

namespace pindrel {

using namespace upload;

std::int32_t UploadEnd(const Target& target)
{
    return target.uploadEnd;
}

bool LoadUploadFile(HexLoader& loader, Log& log, StatusBar& status)
{
    const std::string name = fileNamePart(loader.HexFileName);
    status.setPanelText(0, name);
    log.add("HEX-file-name : " + name);
    loader.LoadFile();
    return loader.FileLoaded;
}

UploadResult FlashImage(DeviceLink& link, const TPIC& image, const Target& target, Gauge& gauge,
                        const UploadOptions& options)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseUnfitImage(log, image, target, result))
        return result;

    log.add("");
    log.add("hex-File selected");
    log.add("start to flash the control PIC");
    noteUnwritten(log, image);

    const std::int32_t end = UploadEnd(target);
    if (options.fast) {
        // The fast pass does its own compare and sets the mark itself, so neither comparePass nor
        // finish follows.
        fastPass(link, image, end, gauge, result);
        return result;
    }
    if (!writePass(link, image, end, gauge, result))
        return result;
    log.add("");
    log.add("check for correctnes");
    if (comparePass(link, image, end, gauge, result))
        finish(link, result);
    return result;
}

UploadResult VerifyImage(DeviceLink& link, const TPIC& image, const Target& target, Gauge& gauge)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseUnfitImage(log, image, target, result))
        return result;

    noteOtherRegions(log, image, "is not compared; the read-back covers program memory only");
    log.add("");
    log.add("check for correctnes");
    // In a normal upload writePass shows the gauge; it does not run here.
    gauge.setGaugeVisible(true);
    if (!comparePass(link, image, UploadEnd(target), gauge, result))
        return result;
    // finish is not called because it would write the mark; a verification sets the status itself.
    result.status = result.differenceCount == 0 ? UploadResult::Status::Ok : UploadResult::Status::FlashError;
    log.add(result.ok() ? "OK" : "Flash-Error");
    return result;
}

} // namespace pindrel
