// A volume over a disk-image container (volume/container_format.h): its reads are the disk's
// contents as the container's library gives them, never the container file's own bytes. Always
// read-only; each open is its own library handle, since the libraries' handles must not be
// shared between threads (the preview and the thumbnails open their own).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "volume/container_format.h"
#include "volume/image_case_data.h"
#include "volume/volume.h"

namespace kestrova {

// One library handle (and those of the files it needs: segments, extents, parents).
class ContainerReader {
public:
    virtual ~ContainerReader() = default;
    // Reads up to buffer.size() bytes of the disk at offset; fewer only at its end.
    virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    virtual std::uint64_t Size() const = 0;
    // The disk's bytes the container holds damaged (an E01 chunk whose checksum fails), as far as
    // the reads so far have found; they read as zeros, so they must never pass for data.
    virtual std::vector<OffsetRange> DamagedRanges() { return {}; }
    // The case data of a format that keeps it (E01); none for the others.
    virtual std::optional<ImageCaseData> CaseData() { return std::nullopt; }
};

class ContainerVolume final : public Volume {
public:
    explicit ContainerVolume(std::unique_ptr<ContainerReader> reader) : reader_(std::move(reader)) {}

    // A read that covers a damaged byte fails with EIO, as a disk's bad sector does, so the
    // copier narrows it down to the retry blocks that really hold damage.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return reader_->Size(); }
    // Reads from another thread (the read-ahead) wait for the handle's lock.
    bool AllowsConcurrentReads() const override { return true; }
    std::optional<ImageCaseData> CaseData();

private:
    std::mutex lock_;
    std::unique_ptr<ContainerReader> reader_;
};

// Opens the container at path, of the format its head was recognised as, with its segments,
// extents or parent beside it. A container the library can't read, or that Kestrova refuses
// (encrypted, zstd-compressed, a missing parent), fails with kContainerRefusedCode and words.
Result<std::unique_ptr<Volume>> OpenContainer(const std::string& path, ContainerFormat format, ByteView head);

// The readers of each library (volume/container_*.cpp).
Result<std::unique_ptr<ContainerReader>> OpenEwfReader(const std::string& path);
Result<std::unique_ptr<ContainerReader>> OpenVhdiReader(const std::string& path, ContainerFormat format);
Result<std::unique_ptr<ContainerReader>> OpenVmdkReader(const std::string& path);
Result<std::unique_ptr<ContainerReader>> OpenQcowReader(const std::string& path, ByteView head);

// The file a container names as its parent (a differencing VHD's, a qcow2's backing file),
// looked for beside the container: a Windows path keeps only its last component.
std::string ParentBeside(const std::string& path, const std::string& parentName);

}  // namespace kestrova
