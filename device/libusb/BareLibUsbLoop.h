#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace pindrel::libusb {

// The yardstick for the device link in the VM benchmark, kept here because <libusb.h> stays in
// this folder; only the VM driver links it: libusb with the device opened and its interface
// claimed once, then only the request/reply pairs. Each exchange sends what request(i)
// fills in (returning its length) and expects replyLength(i) bytes back (none read for 0, as
// the backend does). Returns the microseconds the exchanges took, or nothing (with the reason
// in error) on failure.
std::optional<double> bareLoopMicros(int exchanges, const std::function<int(int, std::span<unsigned char>)>& request,
                                     const std::function<int(int)>& replyLength, std::string& error);

} // namespace pindrel::libusb
