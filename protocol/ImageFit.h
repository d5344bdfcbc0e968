#pragma once

// What the upload and the verification check of the image before anything is sent. Internal
// to protocol/.

#include <string_view>

namespace pindrel {

struct TPIC;
struct Target;
struct UploadResult;
class Log;

namespace upload {

// Before anything is sent: a program that does not fit would be flashed cut off and still
// verify, and a file with no program would erase the board and mark it as programmed. True
// (with the result filled in and the reason logged) when the image is refused.
bool refuseUnfitImage(Log& log, const TPIC& image, const Target& target, UploadResult& result);

// Whether the file gave bytes below UploadStart, which belong to the bootloader.
bool hasDataBelowUploadStart(const TPIC& image);

// What the upload does not write, one "## " line each: data below UploadStart, then the
// other regions.
void noteUnwritten(Log& log, const TPIC& image);

// Upload and compare cover program memory only: whatever else the file holds is named, one
// line per region, with what is not done to it.
void noteOtherRegions(Log& log, const TPIC& image, std::string_view notDone);

} // namespace upload
} // namespace pindrel
