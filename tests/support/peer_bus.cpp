/*
 * Builds D-Bus message bodies and connects two sd-bus ends directly through a socket pair. Each
 * property helper returns a name with a closure that appends its variant later, once a message
 * exists. AppendInterfaces runs those closures inside nested containers, and ManagedObjects wraps
 * its output once per object. In both the first negative sd-bus result sticks and skips the
 * remaining appends. The constructor must finish the handshake, shown by ready_, before signals
 * from Emit can reach the client end.
 */
#include "support/peer_bus.h"

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kestrova::testing {

namespace {

// Appends a variant of one basic type.
template <class T>
BusProperty Basic(std::string name, const char* type, T value) {
    // The value travels through C varargs, so T must have exactly the width sd-bus reads for the
    // type: 64 bits for "t", an int for "b".
    return {std::move(name),
            [type, value](sd_bus_message* message) { return sd_bus_message_append(message, "v", type, value); }};
}

}  // namespace

BusProperty TextProperty(std::string name, std::string value) {
    return {std::move(name), [value = std::move(value)](sd_bus_message* message) {
                return sd_bus_message_append(message, "v", "s", value.c_str());
            }};
}
BusProperty NumberProperty(std::string name, std::uint64_t value) { return Basic(std::move(name), "t", value); }
// sd-bus reads "b" as an int, hence 1 or 0 rather than the bool itself.
BusProperty FlagProperty(std::string name, bool value) { return Basic(std::move(name), "b", value ? 1 : 0); }
BusProperty ObjectPathProperty(std::string name, std::string path) {
    return {std::move(name), [path = std::move(path)](sd_bus_message* message) {
                return sd_bus_message_append(message, "v", "o", path.c_str());
            }};
}
BusProperty TextListProperty(std::string name, std::vector<std::string> values) {
    return {std::move(name), [values = std::move(values)](sd_bus_message* message) {
                // Two containers are open at once, the variant and the string array in it, so the
                // closes below run inner first. An empty list still gives a valid, empty "as".
                int result = sd_bus_message_open_container(message, 'v', "as");
                if (result >= 0) result = sd_bus_message_open_container(message, 'a', "s");
                for (const std::string& value : values)
                    if (result >= 0) result = sd_bus_message_append(message, "s", value.c_str());
                if (result >= 0) result = sd_bus_message_close_container(message);
                if (result >= 0) result = sd_bus_message_close_container(message);
                return result;
            }};
}
BusProperty BytePathProperty(std::string name, std::string path) {
    return {std::move(name), [path = std::move(path)](sd_bus_message* message) {
                int result = sd_bus_message_open_container(message, 'v', "ay");
                // The length counts the terminating NUL: "/dev/sda" has 8 characters and is sent
                // as 9 bytes.
                if (result >= 0) result = sd_bus_message_append_array(message, 'y', path.c_str(), path.size() + 1);
                if (result >= 0) result = sd_bus_message_close_container(message);
                return result;
            }};
}

// Each dictionary entry pairs an interface name with its own a{sv} of properties. Returns a
// negative value if any append failed, which leaves containers open, so the message must then be
// dropped.
int AppendInterfaces(sd_bus_message* message, const std::vector<BusInterface>& interfaces) {
    int result = sd_bus_message_open_container(message, 'a', "{sa{sv}}");
    for (const BusInterface& interface : interfaces) {
        if (result >= 0) result = sd_bus_message_open_container(message, 'e', "sa{sv}");
        if (result >= 0) result = sd_bus_message_append(message, "s", interface.name.c_str());
        if (result >= 0) result = sd_bus_message_open_container(message, 'a', "{sv}");
        for (const BusProperty& property : interface.properties) {
            if (result >= 0) result = sd_bus_message_open_container(message, 'e', "sv");
            if (result >= 0) result = sd_bus_message_append(message, "s", property.name.c_str());
            if (result >= 0) result = property.append(message);
            if (result >= 0) result = sd_bus_message_close_container(message);
        }
        // Closes the property array, then the interface's entry; the outer array stays open for
        // the next interface.
        if (result >= 0) result = sd_bus_message_close_container(message);
        if (result >= 0) result = sd_bus_message_close_container(message);
    }
    if (result >= 0) result = sd_bus_message_close_container(message);
    return result;
}

PeerBus::PeerBus() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
    sd_id128_t id{};
    // Until sd_bus_set_fd hands the sockets over, they belong to this function and are closed here
    // on failure. A bus already created is left to the destructor.
    if (sd_bus_new(&client_) < 0 || sd_bus_new(&server_) < 0 || sd_id128_randomize(&id) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    (void)sd_bus_set_fd(client_, ends[0], ends[0]);
    (void)sd_bus_set_fd(server_, ends[1], ends[1]);
    (void)sd_bus_set_server(server_, 1, id);
    (void)sd_bus_set_anonymous(server_, 1);
    (void)sd_bus_set_anonymous(client_, 1);
    // An early return leaves ready_ false, which is how a caller learns of the failure through
    // Ready().
    if (sd_bus_start(client_) < 0 || sd_bus_start(server_) < 0) return;
    // The authentication handshake, both ends in turn.
    for (int turn = 0; turn < 10'000 && !ready_; ++turn) {
        (void)sd_bus_process(client_, nullptr);
        (void)sd_bus_process(server_, nullptr);
        // Both ends run on this one thread and each needs the other's answers, so they are stepped
        // alternately over non-blocking sockets. The turn limit keeps a stalled handshake from
        // looping forever.
        ready_ = sd_bus_is_ready(client_) > 0 && sd_bus_is_ready(server_) > 0;
    }
}

PeerBus::~PeerBus() {
    if (client_) sd_bus_flush_close_unref(client_);
    if (server_) sd_bus_flush_close_unref(server_);
}

// Ownership moves to the caller; the null left behind keeps the destructor from closing the client
// a second time.
sd_bus* PeerBus::TakeClient() {
    sd_bus* client = client_;
    client_ = nullptr;
    return client;
}

// The signal is only a carrier for the body and is never sent. The caller owns the returned
// message and must unref it; null means that building it failed.
sd_bus_message* PeerBus::ManagedObjects(const std::vector<BusObject>& objects) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(server_, &message, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                                  "Objects") < 0)
        return nullptr;
    int result = sd_bus_message_open_container(message, 'a', "{oa{sa{sv}}}");
    for (const BusObject& object : objects) {
        if (result >= 0) result = sd_bus_message_open_container(message, 'e', "oa{sa{sv}}");
        if (result >= 0) result = sd_bus_message_append(message, "o", object.path.c_str());
        if (result >= 0) result = AppendInterfaces(message, object.interfaces);
        if (result >= 0) result = sd_bus_message_close_container(message);
    }
    if (result >= 0) result = sd_bus_message_close_container(message);
    // sd-bus reads only sealed messages, and sealing needs a nonzero serial, here 1. The rewind
    // then puts the read position at the start of the body.
    if (result >= 0) result = sd_bus_message_seal(message, 1, 0);
    if (result >= 0) result = sd_bus_message_rewind(message, 1);
    // sd_bus_message_unref returns null, so a half-built message is freed and null returned in one
    // step.
    if (result < 0) message = sd_bus_message_unref(message);
    return message;
}

// If creating the signal or appendBody fails, nothing is sent and no error is reported.
void PeerBus::Emit(const std::string& path, const std::string& interface, const std::string& member,
                   const std::function<int(sd_bus_message*)>& appendBody) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(server_, &message, path.c_str(), interface.c_str(), member.c_str()) >= 0 &&
        appendBody(message) >= 0)
        (void)sd_bus_send(server_, message, nullptr);
    // Drops only this function's reference, as a queued message holds its own; null is accepted
    // when creation failed.
    sd_bus_message_unref(message);
    (void)sd_bus_flush(server_);
}

}  // namespace kestrova::testing
