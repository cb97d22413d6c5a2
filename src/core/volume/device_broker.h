// A device the user may not open directly (a USB stick's node belongs to root and the disk
// group) is asked of a broker: on a desktop, udisks2, which asks polkit, which shows the
// desktop's password prompt and hands back an open descriptor. The device openers below ask
// the broker only after the system refused the open with EACCES or EPERM, and keep what it
// hands out, so the user is asked once per device and access, not at every command.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace kestrova {

class DeviceBroker {
public:
    virtual ~DeviceBroker() = default;
    // An open descriptor of the block device for the access in flags (O_RDONLY, O_WRONLY or
    // O_RDWR, with O_EXCL or O_DIRECT), which the caller then owns; or why it was refused.
    virtual Result<int> OpenDevice(const std::string& devicePath, int flags) = 0;
    // The same, but only where the user need not be asked again (polkit still remembers the
    // password typed for an earlier question); refused at once otherwise. Any thread may ask.
    virtual Result<int> OpenDeviceWithoutAsking(const std::string& devicePath, int /*flags*/) {
        return SystemError(EACCES, "no access without asking for " + devicePath);
    }
    // Takes the file system on the block device off its mount points.
    virtual Status Unmount(const std::string& devicePath) = 0;
    // False when the broker can't be reached at all (no system bus, no udisks2 on it), so a
    // refusal can say how else to get access.
    virtual bool Available() { return true; }
};

// The broker the device openers ask; none (the default) leaves every refusal the system's.
void InstallDeviceBroker(std::shared_ptr<DeviceBroker> broker);
std::shared_ptr<DeviceBroker> InstalledDeviceBroker();

// Opens path with flags (O_CLOEXEC is added). When the system refuses a block device with
// EACCES or EPERM, a descriptor kept from the broker for the same device and flags is
// duplicated, or else the broker is asked and, for reads, its answer kept for the process's
// life. A refusal by the broker (the user cancelled, no password, no agent, no broker) yields
// the system's own refusal, whose text the window shows before "Can't open the disk".
Result<int> OpenDeviceDescriptor(const std::string& path, int flags);

// A second open file description of the device that fd has open, with other flags (O_DIRECT
// for the reads around a bad sector): a descriptor kept from the broker for it, or one the
// broker hands out without asking the user again. For a descriptor the broker handed out,
// whose device node the user can't open.
Result<int> ReopenBrokeredDevice(int fd, int flags);

}  // namespace kestrova
