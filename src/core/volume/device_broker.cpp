#include "volume/device_broker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrova {

namespace {

struct BrokerState {
    std::mutex lock;
    std::shared_ptr<DeviceBroker> broker;
    // Keyed by the device's number and the flags asked for: two paths of one device (a
    // /dev/disk/by-label link and /dev/sdb1) share the descriptor.
    std::map<std::pair<dev_t, int>, int> kept;
};

BrokerState& State() {
    static BrokerState state;
    return state;
}

// The flags that tell one kept descriptor from another; O_CLOEXEC and O_NONBLOCK do not.
int AccessFlags(int flags) { return flags & (O_ACCMODE | O_EXCL | O_DIRECT); }

// Exclusive and write access is asked for each time: Write image holds it only while it
// writes, and a descriptor kept open would keep the device busy for everyone else.
bool KeepsDescriptor(int flags) {
    return AccessFlags(flags) == O_RDONLY || AccessFlags(flags) == (O_RDONLY | O_DIRECT);
}

std::optional<dev_t> BlockDeviceNumber(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    return info.st_rdev;
}

void CloseAllKept(std::map<std::pair<dev_t, int>, int>& kept) {
    for (const auto& entry : kept) ::close(entry.second);
    kept.clear();
}

}  // namespace

void InstallDeviceBroker(std::shared_ptr<DeviceBroker> broker) {
    BrokerState& state = State();
    std::lock_guard guard(state.lock);
    state.broker = std::move(broker);
    CloseAllKept(state.kept);
}

std::shared_ptr<DeviceBroker> InstalledDeviceBroker() {
    BrokerState& state = State();
    std::lock_guard guard(state.lock);
    return state.broker;
}

namespace {

enum class Asking { MayAskTheUser, WithoutAsking };

Result<int> CopyOf(int fd, const std::string& path) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? Result<int>(copy) : Result<int>(SystemError(errno, "dup " + path));
}

// A copy of the descriptor kept for the device and flags; else the broker's answer, kept for
// reads. Any refusal by the broker, or an answer for another device, yields `refused`.
Result<int> KeptOrBrokered(const std::string& path, dev_t device, int flags, const Error& refused, Asking asking) {
    const auto key = std::make_pair(device, AccessFlags(flags));
    BrokerState& state = State();
    std::shared_ptr<DeviceBroker> broker;
    {
        std::lock_guard guard(state.lock);
        if (auto found = state.kept.find(key); found != state.kept.end()) return CopyOf(found->second, path);
        broker = state.broker;
    }
    if (!broker) return refused;
    // The lock is not held while the user types a password: the window keeps drawing meanwhile.
    auto opened = asking == Asking::MayAskTheUser ? broker->OpenDevice(path, AccessFlags(flags))
                                                  : broker->OpenDeviceWithoutAsking(path, AccessFlags(flags));
    if (!opened.ok()) return refused;
    struct stat info {};
    if (::fstat(opened.value(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device) {
        ::close(opened.value());
        return refused;
    }
    if (!KeepsDescriptor(flags)) return opened;
    std::lock_guard guard(state.lock);
    auto [place, added] = state.kept.emplace(key, opened.value());
    if (!added) {
        // Another command asked for the same device meanwhile; its descriptor stays.
        ::close(opened.value());
    }
    return CopyOf(place->second, path);
}

}  // namespace

Result<int> OpenDeviceDescriptor(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    const Error refused = SystemError(errno, "open " + path);
    if (refused.code != EACCES && refused.code != EPERM) return refused;
    const std::optional<dev_t> device = BlockDeviceNumber(path);
    if (!device) return refused;
    return KeptOrBrokered(path, *device, flags, refused, Asking::MayAskTheUser);
}

Result<int> ReopenBrokeredDevice(int fd, int flags) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return SystemError(errno, "fstat");
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const Error refused = SystemError(EACCES, "reopen " + self);
    if (!S_ISBLK(info.st_mode)) return refused;
    // The broker names devices by their node: the one this descriptor was opened through.
    char node[4096];
    const ssize_t length = ::readlink(self.c_str(), node, sizeof node - 1);
    if (length <= 0) return refused;
    const std::string path(node, static_cast<std::size_t>(length));
    if (BlockDeviceNumber(path) != info.st_rdev) return refused;
    return KeptOrBrokered(path, info.st_rdev, flags, refused, Asking::WithoutAsking);
}

}  // namespace kestrova
