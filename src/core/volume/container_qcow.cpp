// qcow2 images through libqcow, with a backing file beside them where one is named.
#include <libqcow.h>
#include <unistd.h>

#include <vector>

#include "volume/container_volume.h"
#include "volume/container_words.h"

namespace kestrova {

namespace {

// Counts backing files beyond the image itself: depth runs from 0 to 16, so at most 17 files are
// opened. The limit also ends a chain that loops back on itself.
constexpr int kMostBackingFiles = 16;

// Turns the library's error into text and frees it. The pointer is taken by reference so that the
// caller's variable is null afterwards and can be used again.
std::string TakeError(libqcow_error_t*& error) {
    if (error == nullptr) return "unknown failure";
    char text[512] = {};
    libqcow_error_sprint(error, text, sizeof text);
    libqcow_error_free(&error);
    return text;
}

const char* EncryptionName(std::uint32_t method) {
    // Callers have already ruled out method 0, so anything that isn't LUKS is worded as AES.
    return method == LIBQCOW_ENCRYPTION_METHOD_LUKS ? "qcow2 LUKS" : "qcow2 AES";
}

// Holds an image and its backing files as a linked chain of libqcow files. Reads and the size go
// through the first one; the library fetches from the parents what the image itself doesn't hold.
class QcowReader final : public ContainerReader {
public:
    ~QcowReader() override {
        libqcow_error_t* error = nullptr;
        // Goes from the image towards its last backing file, so each file is closed before the
        // parent it reads through.
        for (libqcow_file_t*& file : chain_) {
            libqcow_file_close(file, &error);
            libqcow_file_free(&file, &error);
        }
        if (error != nullptr) libqcow_error_free(&error);
    }

    // Walks from the image down its backing files, opening each and linking it to the one before,
    // until a file names no backing file. On failure, the files already in chain_ are left to the
    // destructor.
    Status Open(const std::string& path, ByteView head) {
        std::string current = path;
        for (int depth = 0; depth <= kMostBackingFiles; ++depth) {
            // The header is read first: an image the library would refuse by its feature flags,
            // or open only to fail every read, is refused by what it is.
            if (depth == 0) {
                // head holds the first bytes of path only, so this check can't serve the backing
                // files; their encryption is caught by the library's own answer further down.
                const std::optional<QcowHeaderCheck> check = CheckQcowHeader(head);
                if (check && check->zstd) return ZstdQcow();
                if (check && check->encryption != 0) return EncryptedContainer(EncryptionName(check->encryption));
            }
            libqcow_file_t* file = nullptr;
            libqcow_error_t* error = nullptr;
            if (libqcow_file_initialize(&file, &error) != 1) return SystemError(ENOMEM, TakeError(error));
            if (libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
                const std::string why = TakeError(error);
                // The file is not in chain_ yet, so the destructor wouldn't free it. The error
                // text is taken first, as freeing the file may use the same error variable.
                libqcow_file_free(&file, &error);
                if (error != nullptr) libqcow_error_free(&error);
                return UnreadableContainer(current, ContainerFormat::Qcow, "its header is damaged (" + why + ")");
            }
            // From here on the destructor owns the file, so the returns below need no cleanup.
            chain_.push_back(file);
            std::uint32_t method = 0;
            if (libqcow_file_get_encryption_method(file, &method, &error) != 1)
                return UnreadableContainer(current, ContainerFormat::Qcow, TakeError(error));
            if (method != LIBQCOW_ENCRYPTION_METHOD_NONE) return EncryptedContainer(EncryptionName(method));
            // The new file is already last, so its child is at size - 2: with three files in the
            // chain, index 2 becomes the parent of index 1.
            if (chain_.size() > 1 && libqcow_file_set_parent_file(chain_[chain_.size() - 2], file, &error) != 1)
                return UnreadableContainer(current, ContainerFormat::Qcow, TakeError(error));
            // Only the image's own size counts as the disk's size; a backing file may be smaller
            // or larger.
            if (chain_.size() == 1 && libqcow_file_get_media_size(file, &size_, &error) != 1)
                return UnreadableContainer(path, ContainerFormat::Qcow, TakeError(error));
            const std::string backing = BackingName(file);
            if (backing.empty()) return {};
            // Resolved against the file that names it, not against the first image, so each step
            // of the chain looks beside its own file.
            const std::string beside = ParentBeside(current, backing);
            // Tested before the library opens it, so that an absent or unreadable backing file is
            // reported as missing and not as a damaged header.
            if (::access(beside.c_str(), R_OK) != 0) return MissingParent(current, backing);
            current = beside;
        }
        // Reached when the 17th file still names a readable backing file.
        return UnreadableContainer(path, ContainerFormat::Qcow, "its chain of backing files does not end");
    }

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        libqcow_error_t* error = nullptr;
        // The front of the chain is the image the user opened. Reading from any later file would
        // miss the changes stored in front of it.
        const ssize_t got = libqcow_file_read_buffer_at_offset(chain_.front(), buffer.data(), buffer.size(),
                                                               static_cast<off64_t>(offset), &error);
        if (got < 0) return SystemError(EIO, "qcow2 read at " + std::to_string(offset) + ": " + TakeError(error));
        return static_cast<std::size_t>(got);
    }

    std::uint64_t Size() const override { return size_; }

private:
    // Asks for the size first, then for the name in a buffer of that size. An image without a
    // backing file gives an empty string, which ends the walk in Open.
    static std::string BackingName(libqcow_file_t* file) {
        libqcow_error_t* error = nullptr;
        size_t size = 0;
        if (libqcow_file_get_utf8_backing_filename_size(file, &size, &error) != 1 || size == 0 || size > 65536) {
            if (error != nullptr) libqcow_error_free(&error);
            return {};
        }
        std::string name(size, '\0');
        if (libqcow_file_get_utf8_backing_filename(file, reinterpret_cast<std::uint8_t*>(name.data()), size, &error) !=
            1) {
            if (error != nullptr) libqcow_error_free(&error);
            return {};
        }
        // The library's size includes the terminating NUL, which would otherwise stay inside the
        // string and become part of the path built from it.
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        return name;
    }

    // Image first, then each backing file in turn. Owned here and freed only by the destructor.
    std::vector<libqcow_file_t*> chain_;
    size64_t size_ = 0;
};

}  // namespace

// head must be the first bytes of the file at path, since Open judges compression and encryption
// by it before the library sees the file.
Result<std::unique_ptr<ContainerReader>> OpenQcowReader(const std::string& path, ByteView head) {
    auto reader = std::make_unique<QcowReader>();
    if (Status opened = reader->Open(path, head); !opened.ok()) return opened.error();
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace kestrova
