// Two ends of a D-Bus connection between peers, with no bus daemon: the server end makes the
// messages a udisks2 would send (a reply to read back, signals that reach the client end), so
// the decoding and the signal watch are tested without a system bus.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace kestrova::testing {

// One property of an interface: its name and how its variant is appended.
struct BusProperty {
    std::string name;
    std::function<int(sd_bus_message*)> append;
};
struct BusInterface {
    std::string name;
    std::vector<BusProperty> properties;
};
struct BusObject {
    std::string path;
    std::vector<BusInterface> interfaces;
};

// Variants of the types udisks2's properties have.
BusProperty TextProperty(std::string name, std::string value);
BusProperty NumberProperty(std::string name, std::uint64_t value);
BusProperty FlagProperty(std::string name, bool value);
BusProperty ObjectPathProperty(std::string name, std::string path);
BusProperty TextListProperty(std::string name, std::vector<std::string> values);
// A byte array ending in a NUL, as udisks2 gives paths.
BusProperty BytePathProperty(std::string name, std::string path);

class PeerBus {
public:
    PeerBus();
    ~PeerBus();
    PeerBus(const PeerBus&) = delete;
    PeerBus& operator=(const PeerBus&) = delete;

    bool Ready() const { return ready_; }
    // The client end, given away (to a watch that takes it over); null afterwards.
    sd_bus* TakeClient();
    // A message whose body is an object manager's a{oa{sa{sv}}}, sealed and ready to be read.
    sd_bus_message* ManagedObjects(const std::vector<BusObject>& objects);
    // Sends a signal from the server end, written out at once; appendBody fills its body.
    void Emit(const std::string& path, const std::string& interface, const std::string& member,
              const std::function<int(sd_bus_message*)>& appendBody);

private:
    sd_bus* client_ = nullptr;
    sd_bus* server_ = nullptr;
    bool ready_ = false;
};

// Appends a{sa{sv}} of the interfaces (InterfacesAdded's second argument).
int AppendInterfaces(sd_bus_message* message, const std::vector<BusInterface>& interfaces);

}  // namespace kestrova::testing
