/*
 * Stands in for the USB library and for two frontend parts, recording what the code under test
 * does to them. A test fills the queues before the run; open, write and read each take the front
 * entry of their queue, or a default once it is empty. These calls leave their lines in one shared
 * list, so a test can compare the order across kinds of call. A failing call stores its code,
 * which lastError() then returns.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "device/UsbLibrary.h"
#include "report/Frontend.h"

namespace pindrel::test {

// A scripted USB library: answers from queues and records every call, so tests can assert
// the exact sequence the device link makes.
class FakeUsb : public UsbLibrary {
  public:
    struct Reply {
        bool ok = true;
        std::vector<std::uint8_t> bytes;
        std::uint32_t error = 0;
    };

    std::int32_t deviceCount = 1;
    std::uint32_t dllVersion = 0x0000ABCD;
    std::deque<UsbHandle> openResults;     // empty: hand out 10, 11, ...
    std::deque<std::uint32_t> writeErrors; // 0 = success, else fail with this code
    // With no reply queued, a read succeeds with zero bytes.
    std::deque<Reply> replies;
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> written;
    // The lengths asked for, including those of reads that fail.
    std::vector<std::uint32_t> readLengths;
    std::uint32_t errorCode = 0; // what lastError() reports

    std::uint32_t MPUSBGetDLLVersion() override
    {
        calls.push_back("version");
        return dllVersion;
    }
    std::int32_t MPUSBGetDeviceCount(const char* id) override
    {
        calls.push_back(std::string("count ") + id);
        return deviceCount;
    }
    UsbHandle MPUSBOpen(std::uint32_t instance, const char* id, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override
    {
        calls.push_back("open " + std::to_string(instance) + " " + id + " " + endpoint + " " +
                        std::to_string(direction) + " " + std::to_string(reserved));
        if (openResults.empty())
            return m_nextHandle++;
        const UsbHandle h = openResults.front();
        openResults.pop_front();
        // Queueing kInvalidHandle scripts a failed open, which also has to leave an error code
        // behind.
        if (h == kInvalidHandle)
            errorCode = kErrorFileNotFound;
        return h;
    }
    std::uint32_t MPUSBWrite(UsbHandle h, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeout) override
    {
        calls.push_back("write " + std::to_string(h) + " " + std::to_string(length) + " " + std::to_string(timeout));
        written.emplace_back(data, data + length);
        std::uint32_t error = 0;
        if (!writeErrors.empty()) {
            error = writeErrors.front();
            writeErrors.pop_front();
        }
        // On failure *sent keeps what the caller put there, though the bytes are already in
        // written.
        if (error) {
            errorCode = error;
            return 0;
        }
        *sent = length;
        return 1;
    }
    std::uint32_t MPUSBRead(UsbHandle h, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                            std::uint32_t timeout) override
    {
        calls.push_back("read " + std::to_string(h) + " " + std::to_string(length) + " " + std::to_string(timeout));
        readLengths.push_back(length);
        Reply r;
        if (!replies.empty()) {
            r = replies.front();
            replies.pop_front();
        }
        if (!r.ok) {
            errorCode = r.error;
            *received = 0;
            return 0;
        }
        // The copy stops at the caller's buffer, while *received gets the reply's full size: a
        // 5-byte reply to a 3-byte read stores 3 and reports 5.
        for (std::size_t i = 0; i < r.bytes.size() && i < length; ++i)
            data[i] = r.bytes[i];
        *received = static_cast<std::uint32_t>(r.bytes.size());
        return 1;
    }
    void MPUSBClose(UsbHandle h) override { calls.push_back("close " + std::to_string(h)); }
    // Adds no line to calls. Success does not clear the code, so an earlier failure's code stays
    // readable.
    std::uint32_t lastError() override { return errorCode; }

  private:
    UsbHandle m_nextHandle = 10;
};

class RecordingMessageBox : public MessageWindow {
  public:
    std::vector<std::string> messages;
    void showMessage(std::string_view text) override { messages.emplace_back(text); }
};

class RecordingPanel : public BootPanel {
  public:
    std::vector<bool> states;
    void setBootPanelVisible(bool visible) override { states.push_back(visible); }
};

} // namespace pindrel::test
