// udisks2's answer to GetManagedObjects (a{oa{sa{sv}}}), built by sd-bus from the input's bytes
// as udisks2 would send it, then decoded and laid over a few kernel rows as the disk list does.
// The bytes pick the objects, their interfaces, the properties' names and the types and values
// of what the variants hold (often another type than udisks2 documents); now and then the
// reply has another shape altogether. sd-bus itself refuses a message that breaks D-Bus's
// rules, so every string is made valid UTF-8 and every object path valid first.
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "disks/udisks_devices.h"

namespace {

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// The input, read a byte or a piece at a time; zeros once it ends.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t Number() {
        std::uint64_t value = 0;
        for (int k = 0; k < 8; ++k) value |= std::uint64_t{Next()} << (8 * k);
        return value;
    }
    // A length byte, then that many bytes.
    std::string Piece() {
        const std::size_t length = std::min<std::size_t>(Next(), size_ - at_);
        std::string piece(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The length of the UTF-8 sequence at text[at] that D-Bus accepts, 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size() - at < length) return 0;
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        point = point << 6 | (next & 0x3F);
    }
    const bool shortest =
        (length == 2 && point >= 0x80) || (length == 3 && point >= 0x800) || (length == 4 && point >= 0x10000);
    // sd-bus refuses surrogates and the noncharacters too.
    const bool noncharacter = (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE;
    if (!shortest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || noncharacter) return 0;
    return length;
}

// A text D-Bus carries: every byte outside a valid sequence (and every NUL) becomes '?'.
std::string Text(Bytes& bytes) {
    std::string text = bytes.Piece();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) text[at++] = '?';
        at += length;
    }
    return text;
}

constexpr const char* kObjectPaths[] = {
    "/org/freedesktop/UDisks2/drives/SanDisk_Cruzer",
    "/org/freedesktop/UDisks2/drives/Optical",
    "/org/freedesktop/UDisks2/block_devices/sdb",
    "/org/freedesktop/UDisks2/block_devices/sdb1",
    "/org/freedesktop/UDisks2/block_devices/loop0",
    "/org/freedesktop/UDisks2/block_devices/sr0",
    "/org/freedesktop/UDisks2/jobs/4",
    "/",
};
constexpr const char* kInterfaces[] = {
    "org.freedesktop.UDisks2.Block",     "org.freedesktop.UDisks2.Drive",      "org.freedesktop.UDisks2.Loop",
    "org.freedesktop.UDisks2.Partition", "org.freedesktop.UDisks2.Filesystem",
};
constexpr const char* kProperties[] = {
    "Device", "Size",  "IdLabel", "IdType",         "IdVersion",          "Drive",     "BackingFile",
    "Vendor", "Model", "Optical", "MediaRemovable", "MediaCompatibility", "Removable", "PreferredDevice",
};
constexpr const char* kDevices[] = {"/dev/sdb", "/dev/sdb1", "/dev/loop0", "/dev/sr0"};

// One of the table's entries, or (for a byte past the table) a text of the input's.
template <std::size_t N>
std::string Pick(Bytes& bytes, const char* const (&table)[N]) {
    const std::uint8_t choice = bytes.Next();
    return choice < N ? table[choice] : Text(bytes);
}

std::string ObjectPath(Bytes& bytes) {
    const std::uint8_t choice = bytes.Next();
    if (choice < std::size(kObjectPaths)) return kObjectPaths[choice];
    std::string path = "/org/freedesktop/UDisks2/block_devices/x";
    for (char c : bytes.Piece())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') path += c;
    return path;
}

// The types a variant holds here, with what udisks2 documents among them.
enum class Held : std::uint8_t {
    Text,
    Path,
    Number,
    Flag,
    ByteText,
    TextList,
    Word,
    Signed,
    Variant,
    Properties,
    Byte
};
constexpr std::uint8_t kHeldKinds = 11;

int AppendVariant(sd_bus_message* m, Bytes& bytes, int depth);

int AppendProperties(sd_bus_message* m, Bytes& bytes, int depth, std::size_t count) {
    int result = sd_bus_message_open_container(m, 'a', "{sv}");
    for (std::size_t k = 0; result >= 0 && k < count && !bytes.empty(); ++k) {
        result = sd_bus_message_open_container(m, 'e', "sv");
        if (result >= 0) result = sd_bus_message_append(m, "s", Pick(bytes, kProperties).c_str());
        if (result >= 0) result = AppendVariant(m, bytes, depth);
        if (result >= 0) result = sd_bus_message_close_container(m);
    }
    if (result >= 0) result = sd_bus_message_close_container(m);
    return result;
}

int AppendByteText(sd_bus_message* m, Bytes& bytes) {
    std::string text;
    const std::uint8_t choice = bytes.Next();
    if (choice < std::size(kDevices))
        text = std::string(kDevices[choice]) + '\0';  // as udisks2 sends a path: with its NUL
    else
        text = bytes.Piece();
    return sd_bus_message_append_array(m, 'y', text.data(), text.size());
}

int AppendTextList(sd_bus_message* m, Bytes& bytes) {
    int result = sd_bus_message_open_container(m, 'a', "s");
    for (std::uint8_t k = bytes.Next() % 8; result >= 0 && k > 0; --k)
        result = sd_bus_message_append(m, "s", bytes.Next() % 2 ? "optical_cd" : Text(bytes).c_str());
    if (result >= 0) result = sd_bus_message_close_container(m);
    return result;
}

int AppendHeld(sd_bus_message* m, Bytes& bytes, Held held, int depth) {
    switch (held) {
        case Held::Text:
            return sd_bus_message_append(m, "s", Text(bytes).c_str());
        case Held::Path:
            return sd_bus_message_append(m, "o", ObjectPath(bytes).c_str());
        case Held::Number:
            return sd_bus_message_append(m, "t", bytes.Number());
        case Held::Flag:
            return sd_bus_message_append(m, "b", static_cast<int>(bytes.Next() % 2));
        case Held::ByteText:
            return AppendByteText(m, bytes);
        case Held::TextList:
            return AppendTextList(m, bytes);
        case Held::Word:
            return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(bytes.Number()));
        case Held::Signed:
            return sd_bus_message_append(m, "i", static_cast<std::int32_t>(bytes.Number()));
        case Held::Variant:
            return AppendVariant(m, bytes, depth + 1);
        case Held::Properties:
            return AppendProperties(m, bytes, depth + 1, bytes.Next() % 4);
        case Held::Byte:
            return sd_bus_message_append(m, "y", bytes.Next());
    }
    return -1;
}

constexpr const char* kSignatures[] = {"s", "o", "t", "b", "ay", "as", "u", "i", "v", "a{sv}", "y"};

int AppendVariant(sd_bus_message* m, Bytes& bytes, int depth) {
    auto held = static_cast<Held>(bytes.Next() % kHeldKinds);
    if (depth >= 3 && (held == Held::Variant || held == Held::Properties)) held = Held::Text;
    int result = sd_bus_message_open_container(m, 'v', kSignatures[static_cast<std::size_t>(held)]);
    if (result >= 0) result = AppendHeld(m, bytes, held, depth);
    if (result >= 0) result = sd_bus_message_close_container(m);
    return result;
}

int AppendObjects(sd_bus_message* m, Bytes& bytes) {
    int result = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
    for (int objects = 0; result >= 0 && objects < 64 && !bytes.empty(); ++objects) {
        result = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
        if (result >= 0) result = sd_bus_message_append(m, "o", ObjectPath(bytes).c_str());
        if (result >= 0) result = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (std::uint8_t k = bytes.Next() % 6; result >= 0 && k > 0; --k) {
            result = sd_bus_message_open_container(m, 'e', "sa{sv}");
            if (result >= 0) result = sd_bus_message_append(m, "s", Pick(bytes, kInterfaces).c_str());
            if (result >= 0) result = AppendProperties(m, bytes, 0, bytes.Next() % 16);
            if (result >= 0) result = sd_bus_message_close_container(m);
        }
        if (result >= 0) result = sd_bus_message_close_container(m);
        if (result >= 0) result = sd_bus_message_close_container(m);
    }
    if (result >= 0) result = sd_bus_message_close_container(m);
    return result;
}

// A reply of another shape: properties alone, a list of texts, or nothing.
int AppendOtherShape(sd_bus_message* m, Bytes& bytes) {
    switch (bytes.Next() % 3) {
        case 0:
            return AppendProperties(m, bytes, 0, 16);
        case 1:
            return AppendTextList(m, bytes);
        default:
            return 0;
    }
}

// A connection that is never authenticated: sd-bus makes messages only on an open bus, and
// one end of a socket pair is one without any bus daemon.
sd_bus* MessageBus() {
    static sd_bus* bus = [] {
        int ends[2];
        Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        sd_bus* made = nullptr;
        Require(sd_bus_new(&made) >= 0 && sd_bus_set_fd(made, ends[0], ends[0]) >= 0 && sd_bus_start(made) >= 0);
        return made;
    }();
    return bus;
}

std::vector<kestrova::DiskRow> KernelRows() {
    std::vector<kestrova::DiskRow> rows;
    for (const char* device : kDevices) {
        kestrova::DiskRow row;
        row.path = device;
        row.description = "from udev";
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes(data, size);
    sd_bus_message* reply = nullptr;
    Require(sd_bus_message_new(MessageBus(), &reply, SD_BUS_MESSAGE_METHOD_RETURN) >= 0);
    int built = bytes.Next() % 16 == 15 ? AppendOtherShape(reply, bytes) : AppendObjects(reply, bytes);
    if (built >= 0) built = sd_bus_message_seal(reply, 1, 0);
    if (built >= 0) built = sd_bus_message_rewind(reply, 1);
    // What sd-bus refuses to build can't come from udisks2 either.
    if (built >= 0) {
        auto devices = kestrova::DecodeUdisksObjects(reply);
        if (devices.ok()) {
            for (const kestrova::UdisksBlock& block : devices->blocks) {
                Require(!block.device.empty());
                (void)kestrova::UdisksIdentity(block, devices.value());
            }
            std::vector<kestrova::DiskRow> rows = KernelRows();
            kestrova::DescribeWithUdisks(rows, devices.value());
            Require(rows.size() == std::size(kDevices));
        }
    }
    sd_bus_message_unref(reply);
    return 0;
}
