/*
 * Serves a disk image's contents as a Volume by passing reads on to a ContainerReader.
 * OpenContainer picks the reader for the recognised format and hands it to a ContainerVolume,
 * which owns it from then on. ReadAt and CaseData take the same lock, so only one of them uses the
 * reader at a time. ParentBeside stands apart: it builds a path from two strings and touches no
 * file.
 */
#include "volume/container_volume.h"

#include "volume/container_words.h"

namespace kestrova {

Result<std::size_t> ContainerVolume::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::uint64_t size = reader_->Size();
    if (offset >= size) return std::size_t{0};
    // The test above makes size - offset positive, so it can't wrap; offset + buffer.size() might.
    if (buffer.size() > size - offset) buffer = buffer.first(static_cast<std::size_t>(size - offset));
    std::size_t done = 0;
    // A reader may return less than asked, so the loop goes on until the buffer is full or a read
    // gives 0.
    while (done < buffer.size()) {
        auto got = reader_->ReadAt(offset + done, buffer.subspan(done));
        if (!got.ok()) return got.error();
        if (*got == 0) break;
        done += *got;
    }
    // Checked after the reads, since they are what finds damage. A read of bytes 8192 to 12287
    // passes damage that starts at 12288 or whose end is 8192.
    for (const OffsetRange& damaged : reader_->DamagedRanges())
        if (damaged.start < offset + done && damaged.end > offset)
            return SystemError(
                EIO, "the image holds damaged data at byte " + std::to_string(damaged.start) + " (its checksum fails)");
    return done;
}

std::optional<ImageCaseData> ContainerVolume::CaseData() {
    std::lock_guard<std::mutex> hold(lock_);
    return reader_->CaseData();
}

// With path "/img/child.vhd", the parent "C:\disks\base.vhd" gives "/img/base.vhd"; with path
// "child.vhd" it gives "base.vhd".
std::string ParentBeside(const std::string& path, const std::string& parentName) {
    const std::size_t nameAt = parentName.find_last_of("/\\");
    const std::string name = nameAt == std::string::npos ? parentName : parentName.substr(nameAt + 1);
    const std::size_t folderEnd = path.find_last_of('/');
    return folderEnd == std::string::npos ? name : path.substr(0, folderEnd + 1) + name;
}

Result<std::unique_ptr<Volume>> OpenContainer(const std::string& path, ContainerFormat format, ByteView head) {
    // This error stays when format is None, so the caller gets EINVAL and not a container refusal.
    Result<std::unique_ptr<ContainerReader>> reader = SystemError(EINVAL, "no container");
    switch (format) {
        case ContainerFormat::Ewf:
            reader = OpenEwfReader(path);
            break;
        case ContainerFormat::Vhd:
        case ContainerFormat::Vhdx:
            reader = OpenVhdiReader(path, format);
            break;
        case ContainerFormat::Vmdk:
            reader = OpenVmdkReader(path);
            break;
        case ContainerFormat::Qcow:
            reader = OpenQcowReader(path, head);
            break;
        case ContainerFormat::None:
            break;
    }
    if (!reader.ok()) return reader.error();
    return std::unique_ptr<Volume>(std::make_unique<ContainerVolume>(std::move(reader).value()));
}

}  // namespace kestrova
