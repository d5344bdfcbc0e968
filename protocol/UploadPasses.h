#pragma once

// The passes over program memory, in the order Upload.cpp runs them. Each one logs its own
// lines, drives the gauge and stops at the first failed exchange with the result filled in.
// Internal to protocol/.

#include <cstdint>

namespace pindrel {

struct TPIC;
struct UploadResult;
class DeviceLink;
class Gauge;

namespace upload {

// Clears the completion mark, then erases and writes every block of 0x800..end from the
// image. False when an exchange failed.
bool writePass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result);

// The read-back: every chunk of 0x800..end is read and compared with the image, each
// difference counted in the result. False when an exchange failed.
bool comparePass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result);

// The fast mode: reads everything first, then erases, writes and reads back only the blocks
// that differ from the image, and marks the program after a clean compare.
void fastPass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result);

} // namespace upload
} // namespace pindrel
