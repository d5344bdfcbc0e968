/*
 * Rewrites the program area block by block, blank chunks included, once the mark has been cleared;
 * the first failed exchange ends the pass through stopOnFailure.
 */
#include "protocol/UploadPasses.h"
#include "protocol/UploadSteps.h"
#include "report/Frontend.h"

namespace pindrel::upload {

bool writePass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result)
{
    Exchanger exchanger(link);
    if (!clearMark(link, exchanger)) {
        stopOnFailure(link.log(), gauge, exchanger, result);
        return false;
    }
    gauge.setGaugePhase(GaugePhase::Writing);
    gauge.setGaugeVisible(true);
    gauge.setProgress(0, UploadStart);
    // end is itself the last address, so the final block still runs: 0x7FC0 is below 0x7FFF, the
    // next step, 0x8000, is not.
    for (std::int32_t address = UploadStart; address < end; address += static_cast<std::int32_t>(kBlockSize)) {
        gauge.setProgress(progressOf(address, end), address);
        if (!writeBlock(link, exchanger, image, address, false)) {
            stopOnFailure(link.log(), gauge, exchanger, result);
            return false;
        }
    }
    return true;
}

} // namespace pindrel::upload
