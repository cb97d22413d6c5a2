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

Result<int> OpenDeviceDescriptor(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    const Error refused = SystemError(errno, "open " + path);
    if (refused.code != EACCES && refused.code != EPERM) return refused;
    const std::optional<dev_t> device = BlockDeviceNumber(path);
    if (!device) return refused;
    const auto key = std::make_pair(*device, AccessFlags(flags));
    BrokerState& state = State();
    std::shared_ptr<DeviceBroker> broker;
    {
        std::lock_guard guard(state.lock);
        if (auto found = state.kept.find(key); found != state.kept.end()) {
            const int copy = ::fcntl(found->second, F_DUPFD_CLOEXEC, 0);
            return copy >= 0 ? Result<int>(copy) : Result<int>(SystemError(errno, "dup " + path));
        }
        broker = state.broker;
    }
    if (!broker) return refused;
    // The lock is not held while the user types a password: the window keeps drawing meanwhile.
    auto opened = broker->OpenDevice(path, AccessFlags(flags));
    if (!opened.ok()) return refused;
    if (!KeepsDescriptor(flags)) return opened;
    std::lock_guard guard(state.lock);
    auto [place, added] = state.kept.emplace(key, opened.value());
    if (!added) {
        // Another command asked for the same device meanwhile; its descriptor stays.
        ::close(opened.value());
    }
    const int copy = ::fcntl(place->second, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? Result<int>(copy) : Result<int>(SystemError(errno, "dup " + path));
}

void ForgetBrokeredDescriptors(const std::string& devicePath) {
    const std::optional<dev_t> device = BlockDeviceNumber(devicePath);
    if (!device) return;
    BrokerState& state = State();
    std::lock_guard guard(state.lock);
    for (auto entry = state.kept.begin(); entry != state.kept.end();) {
        if (entry->first.first != *device) {
            ++entry;
            continue;
        }
        ::close(entry->second);
        entry = state.kept.erase(entry);
    }
}

void ForgetBrokeredDescriptors() {
    BrokerState& state = State();
    std::lock_guard guard(state.lock);
    CloseAllKept(state.kept);
}

}  // namespace kestrova
