// VHD (fixed, dynamic, differencing) and VHDX images through libvhdi; a differencing image's
// parent is looked for beside it.
#include <libvhdi.h>
#include <unistd.h>

#include <vector>

#include "volume/container_volume.h"
#include "volume/container_words.h"

namespace kestrova {

namespace {

// Counts parents beyond the image itself, so up to 17 files are opened.
constexpr int kMostParents = 16;  // a longer chain is a loop or a hostile file

// Consumes the error: the text is copied out, the error freed and the caller's pointer cleared for
// the next call.
std::string TakeError(libvhdi_error_t*& error) {
    if (error == nullptr) return "unknown failure";
    char text[512] = {};
    libvhdi_error_sprint(error, text, sizeof text);
    libvhdi_error_free(&error);
    return text;
}

// Serves VHD and VHDX alike, since libvhdi tells them apart by itself; the format passed to Open
// only words the errors. A differencing image is read through its chain of parents, which the
// library consults for blocks the child lacks.
class VhdiReader final : public ContainerReader {
public:
    ~VhdiReader() override {
        libvhdi_error_t* error = nullptr;
        // The child first: it reads through its parent until it is closed.
        for (libvhdi_file_t*& file : chain_) {
            libvhdi_file_close(file, &error);
            libvhdi_file_free(&file, &error);
        }
        if (error != nullptr) libvhdi_error_free(&error);
    }

    // Opens the image, then parent after parent, until it meets a disk that isn't differencing. A
    // failed Open leaves the files opened so far in chain_ for the destructor.
    Status Open(const std::string& path, ContainerFormat format) {
        std::string current = path;
        for (int depth = 0; depth <= kMostParents; ++depth) {
            libvhdi_file_t* file = nullptr;
            libvhdi_error_t* error = nullptr;
            if (libvhdi_file_initialize(&file, &error) != 1) return SystemError(ENOMEM, TakeError(error));
            if (libvhdi_file_open(file, current.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
                const std::string why = TakeError(error);
                // Not yet in chain_, so it has to be freed here.
                libvhdi_file_free(&file, &error);
                if (error != nullptr) libvhdi_error_free(&error);
                return UnreadableContainer(current, format, "its header or block table is damaged (" + why + ")");
            }
            // The link is made before the file is added, so back() is still the child. When
            // linking fails the file is added all the same, which hands it to the destructor
            // instead of leaking it.
            if (!chain_.empty() && libvhdi_file_set_parent_file(chain_.back(), file, &error) != 1) {
                chain_.push_back(file);
                return UnreadableContainer(current, format, TakeError(error));
            }
            chain_.push_back(file);
            // Taken once, from the image itself; the parents' sizes are not used.
            if (chain_.size() == 1 && libvhdi_file_get_media_size(file, &size_, &error) != 1)
                return UnreadableContainer(path, format, TakeError(error));
            std::uint32_t type = 0;
            if (libvhdi_file_get_disk_type(file, &type, &error) != 1)
                return UnreadableContainer(current, format, TakeError(error));
            // A fixed or dynamic disk holds all its own data, so the chain is complete here.
            if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return {};
            auto parent = ParentName(file);
            if (!parent.ok()) return UnreadableContainer(current, format, parent.error().context);
            // The parent is looked for beside the file that names it, so a grandparent is resolved
            // from the parent's path and not from the first image's.
            const std::string beside = ParentBeside(current, *parent);
            // Keeps a parent that can't be found or read apart from one that opens badly, which
            // the next round would report as damaged.
            if (::access(beside.c_str(), R_OK) != 0) return MissingParent(current, *parent);
            current = beside;
        }
        // The 17th file is differencing too and its parent is readable: for example, two images
        // that name each other end here.
        return UnreadableContainer(path, format, "its chain of parent images does not end");
    }

    // Reads through the child at the front, so its changed blocks win over the parents'. The
    // result may be shorter than the buffer; a negative count becomes EIO.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        libvhdi_error_t* error = nullptr;
        const ssize_t got = libvhdi_file_read_buffer_at_offset(chain_.front(), buffer.data(), buffer.size(),
                                                               static_cast<off64_t>(offset), &error);
        if (got < 0) return SystemError(EIO, "VHD read at " + std::to_string(offset) + ": " + TakeError(error));
        return static_cast<std::size_t>(got);
    }

    std::uint64_t Size() const override { return size_; }

private:
    // Called only for a differencing disk, which is incomplete without its parent, so a missing
    // name is an error here and not the end of the chain. Open puts the error's context into its
    // own message.
    static Result<std::string> ParentName(libvhdi_file_t* file) {
        libvhdi_error_t* error = nullptr;
        size_t size = 0;
        if (libvhdi_file_get_utf8_parent_filename_size(file, &size, &error) != 1 || size == 0 || size > 65536) {
            if (error != nullptr) libvhdi_error_free(&error);
            return SystemError(EINVAL, "it names no parent image");
        }
        std::string name(size, '\0');
        if (libvhdi_file_get_utf8_parent_filename(file, reinterpret_cast<std::uint8_t*>(name.data()), size, &error) !=
            1)
            return SystemError(EINVAL, TakeError(error));
        // Cuts the name at its first NUL, because the size the library gives counts the
        // terminator.
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        return name;
    }

    // Child first, each file followed by its parent. ReadAt relies on the front and the destructor
    // on the order.
    std::vector<libvhdi_file_t*> chain_;
    size64_t size_ = 0;
};

}  // namespace

// The destructor closes whatever part of the chain was opened when Open fails, so the caller has
// nothing to clean up.
Result<std::unique_ptr<ContainerReader>> OpenVhdiReader(const std::string& path, ContainerFormat format) {
    auto reader = std::make_unique<VhdiReader>();
    if (Status opened = reader->Open(path, format); !opened.ok()) return opened.error();
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace kestrova
