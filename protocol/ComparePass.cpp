/*
 * Reads the programmed range back chunk by chunk and compares it with the image, stopping only
 * when an exchange fails.
 */
#include "protocol/UploadPasses.h"
#include "protocol/UploadSteps.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel::upload {

bool comparePass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result)
{
    Exchanger exchanger(link);
    gauge.setProgress(0, UploadStart);
    gauge.setGaugePhase(GaugePhase::ReadingBack);
    for (std::int32_t address = UploadStart; address < end; address += kChunkSize) {
        gauge.setProgress(progressOf(address, end), address);
        if (!readChunk(link, exchanger, address, "reading back the chunk")) {
            stopOnFailure(link.log(), gauge, exchanger, result);
            return false;
        }
        // The answer is not used here, so a difference does not end the pass: true from
        // comparePass means that every chunk was read, not that all matched.
        compareChunk(link, image, address, &result, &gauge);
    }
    gauge.setGaugeVisible(false);
    link.log().add("");
    return true;
}

} // namespace pindrel::upload
