// VMDK images through libvmdk: a monolithic sparse file, or a descriptor with its extent
// files beside it.
#include <libvmdk.h>

#include "volume/container_volume.h"
#include "volume/container_words.h"

namespace kestrova {

namespace {

// Copies the library's message and frees the error, clearing the caller's pointer; a null error
// gets a fixed text.
std::string TakeError(libvmdk_error_t*& error) {
    if (error == nullptr) return "unknown failure";
    char text[512] = {};
    libvmdk_error_sprint(error, text, sizeof text);
    libvmdk_error_free(&error);
    return text;
}

// Unlike a chain of parents, the descriptor and its extents sit behind a single libvmdk handle,
// which this class owns. Reads need the extents opened by Open, not just the descriptor.
class VmdkReader final : public ContainerReader {
public:
    ~VmdkReader() override {
        libvmdk_error_t* error = nullptr;
        // Null only when initializing failed or Open was never called. A handle whose Open failed
        // later is still closed and freed here.
        if (handle_ != nullptr) {
            libvmdk_handle_close(handle_, &error);
            libvmdk_handle_free(&handle_, &error);
        }
        if (error != nullptr) libvmdk_error_free(&error);
    }

    // The order is fixed: the descriptor names the extents, so it is opened first, then the folder
    // is set, and only then can the extents be opened. Every failure leaves the handle to the
    // destructor.
    Status Open(const std::string& path) {
        libvmdk_error_t* error = nullptr;
        if (libvmdk_handle_initialize(&handle_, &error) != 1) return SystemError(ENOMEM, TakeError(error));
        if (libvmdk_handle_open(handle_, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
            return UnreadableContainer(path, ContainerFormat::Vmdk,
                                       "its descriptor or header is damaged (" + TakeError(error) + ")");
        // The extents are named relative to the descriptor's folder, never the working one.
        const std::size_t folderEnd = path.find_last_of('/');
        // For "/images/disk.vmdk" this is "/images"; a bare "disk.vmdk" has no slash and gives
        // ".", the folder it was opened from.
        const std::string folder = folderEnd == std::string::npos ? "." : path.substr(0, folderEnd);
        // Both steps share one message, since either way the descriptor was readable and the data
        // it points to was not reached.
        if (libvmdk_handle_set_extent_data_files_path(handle_, folder.c_str(), folder.size(), &error) != 1 ||
            libvmdk_handle_open_extent_data_files(handle_, &error) != 1)
            return UnreadableContainer(path, ContainerFormat::Vmdk,
                                       "an extent file it names is missing or damaged (" + TakeError(error) + ")");
        // Asked last, once descriptor and extents are open, so a size is stored only for an image
        // that can be read.
        if (libvmdk_handle_get_media_size(handle_, &size_, &error) != 1)
            return UnreadableContainer(path, ContainerFormat::Vmdk, TakeError(error));
        return {};
    }

    // The offset is one of the virtual disk; the library finds the extent that holds it. A short
    // count is passed on as it is, and only a negative one is an error.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        libvmdk_error_t* error = nullptr;
        const ssize_t got = libvmdk_handle_read_buffer_at_offset(handle_, buffer.data(), buffer.size(),
                                                                 static_cast<off64_t>(offset), &error);
        if (got < 0) return SystemError(EIO, "VMDK read at " + std::to_string(offset) + ": " + TakeError(error));
        return static_cast<std::size_t>(got);
    }

    std::uint64_t Size() const override { return size_; }

private:
    libvmdk_handle_t* handle_ = nullptr;
    size64_t size_ = 0;
};

}  // namespace

// Gives the reader away only after Open succeeded; otherwise it is destroyed here together with
// its handle.
Result<std::unique_ptr<ContainerReader>> OpenVmdkReader(const std::string& path) {
    auto reader = std::make_unique<VmdkReader>();
    if (Status opened = reader->Open(path); !opened.ok()) return opened.error();
    return std::unique_ptr<ContainerReader>(std::move(reader));
}

}  // namespace kestrova
