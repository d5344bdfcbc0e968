#include "image/Pic.h"

namespace pindrel {

TPIC PicImage;

void EraseTPIC(TPIC& Image)
{
    Image.Flash.fill(kFlashBlank);
    Image.Eeprom.fill(kCellBlank);
    Image.Id.fill(kCellBlank);
    Image.Config.fill(kCellBlank);
    Image.programBeyondWindow = -1;
}

namespace {

// Zero is a byte value a file could hold; blank cells are what the image means before
// any load. Runs after PicImage's zero fill, which comes first in this file.
struct BlankAtStart {
    BlankAtStart() { EraseTPIC(PicImage); }
} blankAtStart;

} // namespace

} // namespace pindrel
