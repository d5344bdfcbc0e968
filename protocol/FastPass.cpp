/*
 * Updates a device by rewriting only the blocks that differ from the image. A first read marks the
 * changed blocks, the mark is cleared if there are any, those blocks are written, and they alone
 * are read back and compared. The passes share the changed list and one Exchanger, and a failed
 * exchange in any of them returns before finish is reached.
 */
#include <algorithm>
#include <vector>

#include "protocol/UploadPasses.h"
#include "protocol/UploadSteps.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel::upload {

void fastPass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result)
{
    Log& log = link.log();
    Exchanger exchanger(link);
    // The + 1 takes end as the last address in the range, not one past it. The range must consist
    // of whole blocks: the division drops a remainder, while the first read indexes changed by
    // address.
    const auto blockCount = static_cast<std::size_t>((end + 1 - UploadStart) / static_cast<std::int32_t>(kBlockSize));
    auto blockStart = [](std::size_t block) { return UploadStart + static_cast<std::int32_t>(block * kBlockSize); };

    // A block that already holds the image is neither erased nor written: this first read
    // is its comparison.
    std::vector<bool> changed(blockCount, false);
    gauge.setGaugePhase(GaugePhase::ReadingBack);
    gauge.setGaugeVisible(true);
    for (std::int32_t address = UploadStart; address < end; address += kChunkSize) {
        gauge.setProgress(progressOf(address, end), address);
        if (!readChunk(link, exchanger, address, "reading the chunk")) {
            stopOnFailure(log, gauge, exchanger, result);
            return;
        }
        // No result or gauge is passed, since a difference before writing is expected and no
        // fault. One differing chunk marks its whole block, because writing goes by blocks; an
        // address one block past UploadStart gives index 1.
        if (!compareChunk(link, image, address, nullptr, nullptr))
            changed[static_cast<std::size_t>(address - UploadStart) / kBlockSize] = true;
    }
    const auto changedCount = static_cast<std::size_t>(std::count(changed.begin(), changed.end(), true));
    log.add("-- fast mode: " + std::to_string(changedCount) + " of " + std::to_string(blockCount) +
            " blocks differ from the file and are rewritten");

    // When nothing differs nothing is erased or written, and the program the first read
    // compared in full gets its mark again (the bootloader has no request that reads it).
    if (changedCount > 0 && !clearMark(link, exchanger)) {
        stopOnFailure(log, gauge, exchanger, result);
        return;
    }

    gauge.setGaugePhase(GaugePhase::Writing);
    for (std::size_t block = 0; block < blockCount; ++block) {
        if (!changed[block])
            continue;
        gauge.setProgress(progressOf(blockStart(block), end), blockStart(block));
        if (!writeBlock(link, exchanger, image, blockStart(block), true)) {
            stopOnFailure(log, gauge, exchanger, result);
            return;
        }
    }

    log.add("");
    log.add("check for correctnes");
    gauge.setGaugePhase(GaugePhase::ReadingBack);
    // This starts after all the writes are done, so it also catches a block that a later write
    // disturbed, provided it is among the changed ones.
    for (std::size_t block = 0; block < blockCount; ++block) {
        if (!changed[block])
            continue;
        const std::int32_t blockEnd = blockStart(block) + static_cast<std::int32_t>(kBlockSize);
        for (std::int32_t address = blockStart(block); address < blockEnd; address += kChunkSize) {
            gauge.setProgress(progressOf(address, end), address);
            if (!readChunk(link, exchanger, address, "reading back the chunk")) {
                stopOnFailure(log, gauge, exchanger, result);
                return;
            }
            // Now a difference counts and goes to result, but the loop runs on, so one pass covers
            // all rewritten blocks.
            compareChunk(link, image, address, &result, &gauge);
        }
    }
    gauge.setGaugeVisible(false);
    log.add("");
    // Also reached after differences or when no block changed; finish gets the result that the
    // comparisons filled.
    finish(link, result);
}

} // namespace pindrel::upload
