// Stands in for udevd in the test VM. libusb learns of boards plugged in after it started from
// udevd's messages only (it is built with libudev), so a long-running program such as the
// station would otherwise never see a new board. This passes each of the kernel's uevents on
// as udevd does: the "libudev" header, then the same properties, to the udev multicast group.
//
//   pindrel-uevent-relay      (libudev listens only when /run/udev/control exists)

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::uint32_t kKernelGroup = 1;
constexpr std::uint32_t kUdevGroup = 2;
constexpr std::uint32_t kUdevMagic = 0xfeedcafe;
constexpr std::size_t kMaxMessage = 8192;

// What libudev expects in front of the properties; the hashes let its socket filter pick
// messages by subsystem and device type.
struct UdevHeader {
    char prefix[8] = "libudev";
    std::uint32_t magic = htonl(kUdevMagic);
    std::uint32_t headerSize = sizeof(UdevHeader);
    std::uint32_t propertiesOffset = sizeof(UdevHeader);
    std::uint32_t propertiesLength = 0;
    std::uint32_t subsystemHash = 0;
    std::uint32_t devtypeHash = 0;
    std::uint32_t tagBloomHigh = 0;
    std::uint32_t tagBloomLow = 0;
};

// MurmurHash2 with seed 0, the hash libudev's filter compares.
std::uint32_t murmur2(std::string_view text)
{
    constexpr std::uint32_t m = 0x5bd1e995;
    auto length = static_cast<std::uint32_t>(text.size());
    std::uint32_t h = length;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    for (; length >= 4; data += 4, length -= 4) {
        std::uint32_t k = 0;
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (length) {
    case 3:
        h ^= std::uint32_t{data[2]} << 16;
        [[fallthrough]];
    case 2:
        h ^= std::uint32_t{data[1]} << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
        break;
    default:
        break;
    }
    h ^= h >> 13;
    h *= m;
    return h ^ (h >> 15);
}

// The value of KEY=value among the NUL-separated properties; empty when absent.
std::string_view property(std::string_view properties, std::string_view key)
{
    for (std::size_t at = 0; at < properties.size();) {
        const std::size_t end = std::min(properties.find('\0', at), properties.size());
        const std::string_view entry = properties.substr(at, end - at);
        if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == '=')
            return entry.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

int fail(const char* what)
{
    std::cerr << "uevent relay: " << what << ": " << std::strerror(errno) << std::endl;
    return 1;
}

} // namespace

int main()
{
    const int in = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    const int out = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (in < 0 || out < 0)
        return fail("socket");
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    kernel.nl_groups = kKernelGroup;
    if (bind(in, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return fail("bind");
    sockaddr_nl udev{};
    udev.nl_family = AF_NETLINK;
    udev.nl_groups = kUdevGroup;
    std::cout << "uevent relay: ready" << std::endl;

    char buffer[kMaxMessage];
    while (true) {
        const ssize_t n = recv(in, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        // "action@devpath", then the properties.
        const std::string_view message(buffer, static_cast<std::size_t>(n));
        const std::size_t first = message.find('\0');
        if (first == std::string_view::npos || message.find('@') > first)
            continue;
        const std::string_view properties = message.substr(first + 1);
        UdevHeader header;
        header.propertiesLength = static_cast<std::uint32_t>(properties.size());
        header.subsystemHash = htonl(murmur2(property(properties, "SUBSYSTEM")));
        if (const std::string_view devtype = property(properties, "DEVTYPE"); !devtype.empty())
            header.devtypeHash = htonl(murmur2(devtype));
        iovec parts[2] = {{&header, sizeof header}, {const_cast<char*>(properties.data()), properties.size()}};
        msghdr relayed{};
        relayed.msg_name = &udev;
        relayed.msg_namelen = sizeof udev;
        relayed.msg_iov = parts;
        relayed.msg_iovlen = 2;
        // No listener yet is no failure: libusb subscribes when it starts.
        if (sendmsg(out, &relayed, 0) < 0 && errno != ECONNREFUSED)
            std::cerr << "uevent relay: send: " << std::strerror(errno) << std::endl;
    }
}
