/*
 * Puts one question at a time to a block device's udisks2 object and turns the answer into an open
 * descriptor or a status. Opening and unmounting both hand a shared routine two callbacks, one to
 * append arguments and one to read the reply; it takes the lock, connects on first use and waits.
 * A question that may prompt waits for the lock and runs the caller's hooks; one that may not
 * gives up when the lock is taken. A per-thread flag turns away a question started from within
 * another.
 */
#include "disks/udisks_broker.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "disks/system_bus.h"

namespace kestrova {

namespace {

constexpr std::uint64_t kPumpMicroseconds = 20'000;

// Events pumped while a password is typed may start another question on this thread, which
// would wait for the lock this thread holds.
thread_local bool askingOnThisThread = false;

// The one reply a call waits for, filled by sd-bus's callback.
struct PendingReply {
    sd_bus_message* reply = nullptr;
};

// sd-bus lends the message for the length of the callback, so a reference is taken here; Ask drops
// it after reading. Method errors and timeouts arrive the same way.
int KeepReply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    static_cast<PendingReply*>(userdata)->reply = sd_bus_message_ref(message);
    return 0;
}

// Follows links, so a /dev/mapper name that leads to /dev/dm-0 gives "dm-0". A path that can't be
// resolved is used as given.
std::string KernelName(const std::string& devicePath) {
    char* resolved = ::realpath(devicePath.c_str(), nullptr);
    std::string path = resolved ? resolved : devicePath;
    std::free(resolved);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The access udisks2 names in words, and the flags it takes beside it.
const char* ModeOf(int flags) {
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            return "w";
        case O_RDWR:
            return "rw";
        default:
            return "r";
    }
}

// A name that maps to errno 0 gives an Error whose code is 0, which Unmount takes as success.
Error ErrorOfReply(sd_bus_message* reply, const std::string& what) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    const std::string name = error && error->name ? error->name : "";
    const std::string text = error && error->message ? error->message : "";
    return SystemError(ErrnoOfUdisksError(name), what + ": " + name + " " + text);
}

}  // namespace

// The caller holds lock_. A failed attempt is remembered too, so this broker doesn't try again.
bool UdisksBroker::Connected() {
    if (triedToConnect_) return bus_ != nullptr;
    triedToConnect_ = true;
    bus_ = ConnectToUdisks();
    return bus_ != nullptr;
}

bool UdisksBroker::Available() {
    if (askingOnThisThread) return true;  // it is being asked
    std::lock_guard guard(lock_);
    return Connected();
}

UdisksBroker::~UdisksBroker() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

namespace {

// Sends the call and waits for its reply, pumping the caller's events meanwhile.
Result<sd_bus_message*> Await(sd_bus* bus, sd_bus_message* call, const UdisksBrokerOptions& options,
                              const std::string& what) {
    PendingReply pending;
    // Owning the slot lets the call be cancelled: releasing it drops the callback, which could
    // otherwise write into pending after this function has returned.
    sd_bus_slot* slot = nullptr;
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(options.callTimeout).count();
    int sent = sd_bus_call_async(bus, &slot, call, KeepReply, &pending, static_cast<std::uint64_t>(timeout));
    if (sent < 0) return SystemError(-sent, what);
    while (pending.reply == nullptr) {
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            sd_bus_slot_unref(slot);
            return SystemError(-processed, what);
        }
        // More messages may be queued already, so they are processed before the thread sleeps.
        if (processed > 0) continue;
        // sd-bus ends the call with a Timeout error reply itself once callTimeout has passed.
        if (options.whileWaiting) {
            // This may re-enter the broker on the same thread; Ask then answers EBUSY and
            // Available true.
            options.whileWaiting();
            (void)sd_bus_wait(bus, kPumpMicroseconds);
        } else {
            (void)sd_bus_wait(bus, UINT64_MAX);
        }
    }
    sd_bus_slot_unref(slot);
    return pending.reply;
}

}  // namespace

// The lock, the flag and afterAsking are undone in reverse order, so afterAsking still runs under
// the lock and a question it starts gets EBUSY. The returned status covers the exchange alone: an
// error sent by udisks2 goes to readReply, and the status is still success.
Status UdisksBroker::Ask(const std::string& devicePath, const char* interface, const char* method,
                         const std::string& what, int noBusErrno, Prompt prompt,
                         const std::function<int(sd_bus_message*)>& appendArguments,
                         const std::function<void(sd_bus_message*)>& readReply) {
    if (askingOnThisThread) return SystemError(EBUSY, "udisks2 is already asked");
    const bool mayPrompt = prompt == Prompt::Allowed;
    // A question that may not prompt (a preview's retry on its worker thread) does not wait
    // for another that waits for a password.
    std::unique_lock guard(lock_, std::defer_lock);
    if (mayPrompt)
        guard.lock();
    else if (!guard.try_lock())
        return SystemError(EBUSY, what + ": udisks2 is being asked");
    askingOnThisThread = true;
    struct Done {
        bool& asking;
        ~Done() { asking = false; }
    } done{askingOnThisThread};
    if (!Connected()) return SystemError(noBusErrno, what + ": no udisks2 on the system bus");
    if (mayPrompt && options_.beforeAsking) options_.beforeAsking(devicePath);
    // Created after beforeAsking, so that afterAsking follows it on the later returns too, such as
    // a failure to build or send the call.
    struct Answered {
        const std::function<void()>* afterAsking;
        ~Answered() {
            if (afterAsking && *afterAsking) (*afterAsking)();
        }
    } answered{mayPrompt ? &options_.afterAsking : nullptr};
    sd_bus_message* call = nullptr;
    // made holds the negative errno of the first step that fails, and the later steps are then
    // skipped.
    int made = sd_bus_message_new_method_call(bus_, &call, kUdisksService, UdisksBlockObjectPath(devicePath).c_str(),
                                              interface, method);
    if (made >= 0) made = appendArguments(call);
    // polkit may show a password prompt for this call.
    if (made >= 0) made = sd_bus_message_set_allow_interactive_authorization(call, mayPrompt ? 1 : 0);
    if (made < 0) {
        sd_bus_message_unref(call);
        return SystemError(-made, what);
    }
    // A copy, so that the tighter limits of a question without a prompt leave options_ as it was.
    UdisksBrokerOptions waiting = options_;
    if (!mayPrompt) {
        // Answered from polkit's memory of an earlier password, or refused, at once.
        waiting.whileWaiting = nullptr;
        waiting.callTimeout = std::chrono::seconds(10);
    }
    auto reply = Await(bus_, call, waiting, what);
    sd_bus_message_unref(call);
    if (!reply.ok()) return reply.error();
    // Strings and descriptors in the reply belong to it, so readReply must take what it needs
    // before the release below.
    readReply(reply.value());
    sd_bus_message_unref(reply.value());
    return {};
}

// Two failures are kept apart: asked says that no reply was had, opened holds what the reply said.
// The initial EIO is replaced once readReply runs.
Result<int> UdisksBroker::Open(const std::string& devicePath, int flags, Prompt prompt) {
    const std::string what = "udisks2 OpenDevice " + devicePath;
    Result<int> opened = SystemError(EIO, what);
    auto appendArguments = [flags, prompt](sd_bus_message* call) {
        // O_RDWR | O_EXCL is sent as mode "rw" with O_EXCL under "flags". Other bits, O_CLOEXEC
        // among them, aren't passed on; the duplicate made below is close-on-exec regardless.
        const int extra = flags & (O_EXCL | O_DIRECT);
        int made = sd_bus_message_append(call, "s", ModeOf(flags));
        if (made >= 0) made = sd_bus_message_open_container(call, 'a', "{sv}");
        if (made >= 0 && extra) made = sd_bus_message_append(call, "{sv}", "flags", "i", extra);
        // udisks2 then asks polkit without letting it prompt.
        if (made >= 0 && prompt == Prompt::Never)
            made = sd_bus_message_append(call, "{sv}", "auth.no_user_interaction", "b", 1);
        if (made >= 0) made = sd_bus_message_close_container(call);
        return made;
    };
    auto readReply = [&opened, &what](sd_bus_message* reply) {
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            opened = ErrorOfReply(reply, what);
            return;
        }
        // Duplicating from 3 upwards keeps the caller's descriptor off standard input, output and
        // error, even where one of them is closed. A reply without a descriptor gives EIO.
        int handed = -1;
        int read = sd_bus_message_read(reply, "h", &handed);
        // The descriptor belongs to the message; the caller gets its own.
        int fd = read > 0 ? ::fcntl(handed, F_DUPFD_CLOEXEC, 3) : -1;
        if (fd >= 0)
            opened = fd;
        else
            opened = SystemError(read <= 0 ? EIO : errno, what);
    };
    Status asked = Ask(devicePath, "org.freedesktop.UDisks2.Block", "OpenDevice", what, EACCES, prompt, appendArguments,
                       readReply);
    if (!asked.ok()) return asked.error();
    return opened;
}

Result<int> UdisksBroker::OpenDevice(const std::string& devicePath, int flags) {
    return Open(devicePath, flags, Prompt::Allowed);
}

Result<int> UdisksBroker::OpenDeviceWithoutAsking(const std::string& devicePath, int flags) {
    return Open(devicePath, flags, Prompt::Never);
}

Status UdisksBroker::Unmount(const std::string& devicePath) {
    const std::string what = "udisks2 Unmount " + devicePath;
    Status status;
    // The 0 is the number of dictionary entries: the options argument is required but left empty.
    auto appendArguments = [](sd_bus_message* call) { return sd_bus_message_append(call, "a{sv}", 0); };
    auto readReply = [&status, &what](sd_bus_message* reply) {
        if (!sd_bus_message_is_method_error(reply, nullptr)) return;
        Error error = ErrorOfReply(reply, what);
        // Gone meanwhile is as good as unmounted.
        if (error.code != 0) status = error;
    };
    Status asked = Ask(devicePath, "org.freedesktop.UDisks2.Filesystem", "Unmount", what, EPERM, Prompt::Allowed,
                       appendArguments, readReply);
    if (!asked.ok()) return asked.error();
    return status;
}

std::string UdisksBlockObjectPath(const std::string& devicePath) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (char byte : KernelName(devicePath)) {
        // Unsigned, since a byte above 0x7f in a signed char would give a negative index into
        // kHex. '-' is 0x2d, so 2 and 13 pick '2' and 'd' for "_2d". '_' itself becomes "_5f",
        // which keeps different names apart.
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += kHex[c >> 4];
            path += kHex[c & 15];
        }
    }
    return path;
}

int ErrnoOfUdisksError(std::string_view errorName) {
    constexpr std::string_view kUdisks = "org.freedesktop.UDisks2.Error.";
    if (errorName.starts_with(kUdisks)) {
        std::string_view kind = errorName.substr(kUdisks.size());
        // The prefix also takes in NotAuthorizedCanObtain and NotAuthorizedDismissed.
        if (kind.starts_with("NotAuthorized") || kind == "Cancelled") return EACCES;
        if (kind == "DeviceBusy") return EBUSY;
        if (kind == "NotMounted") return 0;
        return EIO;
    }
    if (errorName == "org.freedesktop.DBus.Error.AccessDenied" ||
        errorName == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return EACCES;
    if (errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
        errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
        errorName == "org.freedesktop.DBus.Error.UnknownInterface")
        return ENODEV;
    // sd-bus makes up such a reply itself when the call's timeout runs out.
    if (errorName == "org.freedesktop.DBus.Error.Timeout" || errorName == "org.freedesktop.DBus.Error.NoReply")
        return ETIMEDOUT;
    return EIO;
}

}  // namespace kestrova
