#include "jobs/ImageRun.h"

#include <filesystem>
#include <mutex>

#include "report/Error.h"

namespace pindrel {

namespace {

constexpr std::string_view kNotLoaded = "the file could not be loaded";

} // namespace

void KeptMessage::showMessage(std::string_view text)
{
    m_text = text;
    m_view.showMessage(text);
}

ImageFile::ImageFile(const std::string& path, Log& fileLog, MessageWindow& view)
    : log(fileLog), box(view), image(std::make_unique<TPIC>()), loader(*image, log, status, box)
{
    // The window's dialog hands over a full path, and the messages show it.
    loader.HexFileName = std::filesystem::absolute(path).string();
}

std::optional<std::string> ImageFile::load(bool asUpload)
{
    try {
        if (asUpload) {
            // The upload's own lines before it loads the file, then the load with its report.
            log.add("");
            LoadUploadFile(loader, log, status);
        } else {
            loader.LoadFile();
        }
    } catch (const HexFileError& e) {
        // The loader may have marked the file as loaded before the parse found the fault.
        box.showMessage(e.what());
        return box.text();
    }
    if (loader.FileLoaded)
        return std::nullopt;
    return box.text().empty() ? std::string(kNotLoaded) : box.text();
}

ImageRunEnd runOnImage(BoardGroup& group, ImageFile& file, const Target& target, const ImageOperation& operation,
                       const ResultView& shown)
{
    ImageRunEnd end;
    if ((end.unloaded = file.load(true)))
        return end;

    const TPIC& image = *file.image;
    std::mutex mutex;
    group.run([&](BoardRun& board) {
        UploadResult result = operation(board, image, target);
        const Outcome outcome = outcomeOf(result);
        if (refusesFile(outcome)) {
            const std::lock_guard lock(mutex);
            end.refused = std::move(result);
            return outcome;
        }
        shown(board, result);
        return outcome;
    });
    return end;
}

} // namespace pindrel
