#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "image/HexLoader.h"
#include "image/Pic.h"
#include "jobs/BoardGroup.h"
#include "protocol/Upload.h"
#include "report/Frontend.h"
#include "wire/Targets.h"

namespace pindrel {

// A message box that keeps the last text it showed.
class KeptMessage : public MessageWindow {
  public:
    explicit KeptMessage(MessageWindow& view) : m_view(view) {}
    void showMessage(std::string_view text) override;
    const std::string& text() const { return m_text; }

  private:
    MessageWindow& m_view;
    std::string m_text;
};

// The HEX file of a run, loaded once for every board. The loader's message box goes to box.
struct ImageFile {
    ImageFile(const std::string& path, Log& log, MessageWindow& box);

    // Loads the file, after the upload's own lines (flash, verify) or without them (info).
    // Empty when it loaded; otherwise why not (the message box's text or the parse error),
    // already shown in the box.
    std::optional<std::string> load(bool asUpload);

    Log& log;
    KeptMessage box;
    NullStatusBar status; // its load error text repeats what the message box says
    std::unique_ptr<TPIC> image;
    HexLoader loader;
};

// How a run on an image ended as a whole; each board's own outcome is its group's.
struct ImageRunEnd {
    std::optional<std::string> unloaded; // the file did not load: why
    std::optional<UploadResult> refused; // the file itself was refused: nothing was sent
};

using ImageOperation = std::function<UploadResult(BoardRun&, const TPIC&, const Target&)>;
// Shows one board's result as it comes, on that board's thread.
using ResultView = std::function<void(BoardRun&, const UploadResult&)>;

// After the group's detection: loads the file once, then runs the operation on every board
// that answered. A refusal that depends on the file and the target alone (it does not
// fit, it holds no program) comes once for the run, not once per board.
ImageRunEnd runOnImage(BoardGroup& group, ImageFile& file, const Target& target, const ImageOperation& operation,
                       const ResultView& shown);

} // namespace pindrel
