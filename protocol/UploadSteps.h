#pragma once

// The steps the passes of the upload, the verification and the read share. Internal to protocol/.

#include <cstdint>
#include <string>

#include "device/DeviceLink.h"
#include "image/Pic.h"
#include "protocol/Upload.h"
#include "wire/Commands.h"

namespace pindrel {

class Gauge;
class Log;

namespace upload {

int progressOf(std::int32_t address, std::int32_t end);

// Sends the request in SendBuffer; any result but a complete reply ends the whole operation,
// so no later step ever works on bytes an earlier exchange left in ReceiveBuffer.
class Exchanger {
  public:
    explicit Exchanger(DeviceLink& link) : m_link(link) {}

    bool send(std::uint8_t sendLength, std::uint8_t receiveLength, const char* what, std::int32_t address);
    const std::string& failure() const { return m_failure; }

  private:
    DeviceLink& m_link;
    std::string m_failure;
};

void fillRequest(Packet& buffer, std::uint8_t command, std::uint8_t length, std::int32_t address);

// Erases the block at address and writes its four chunks from the image; with skipBlankChunks
// a chunk that is all 0xFF is left as the erase left it.
bool writeBlock(DeviceLink& link, Exchanger& exchanger, const TPIC& image, std::int32_t address, bool skipBlankChunks);

// Reads the chunk at address into ReceiveBuffer.
bool readChunk(DeviceLink& link, Exchanger& exchanger, std::int32_t address, const char* what);

// Compares the chunk in ReceiveBuffer with the image; false when it differs. With a result,
// every difference is counted there (and the gauge turns red at the first).
bool compareChunk(const DeviceLink& link, const TPIC& image, std::int32_t address, UploadResult* result, Gauge* gauge);

void stopOnFailure(Log& log, Gauge& gauge, const Exchanger& exchanger, UploadResult& result);

// Sets the two mark bytes back to the erased 0xFF 0xFF before anything is erased, so that a
// run that stops half-way never leaves an old mark over a half-written program.
bool clearMark(DeviceLink& link, Exchanger& exchanger);

// Logs the end of a clean compare or "Flash-Error"; writes the mark after a clean one.
void finish(DeviceLink& link, UploadResult& result);

} // namespace upload
} // namespace pindrel
