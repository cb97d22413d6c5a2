#include "volume/container_format.h"

namespace kestrova {

namespace {

// The EWF1 signature ("EVF", then bytes that a text transfer would change) and EWF2's (Ex01).
constexpr char kEwf1[] = "EVF\x09\x0d\x0a\xff\x00";
constexpr char kEwf2[] = "EVF2\x0d\x0a\x81\x00";
constexpr char kQcow[] = "QFI\xfb";
constexpr char kVmdkDescriptor[] = "# Disk DescriptorFile";

// qcow2 header fields (version 3 adds the feature words and, from 104, the compression type).
constexpr std::size_t kQcowVersion = 4;
constexpr std::size_t kQcowEncryption = 32;
constexpr std::size_t kQcowIncompatible = 72;
constexpr std::size_t kQcowHeaderLength = 100;
constexpr std::size_t kQcowCompressionType = 104;
constexpr std::uint64_t kQcowCompressionTypeBit = 1u << 3;

// VHD footer fields (big-endian).
constexpr std::size_t kVhdCurrentSize = 48;
constexpr std::size_t kVhdDiskType = 60;
constexpr std::uint32_t kVhdFixedDisk = 2;

std::uint32_t Be32(ByteView bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | bytes.Le8(offset + i);
    return value;
}

std::uint64_t Be64(ByteView bytes, std::size_t offset) {
    return std::uint64_t{Be32(bytes, offset)} << 32 | Be32(bytes, offset + 4);
}

}  // namespace

const char* ContainerFormatName(ContainerFormat format) {
    switch (format) {
        case ContainerFormat::Ewf:
            return "E01";
        case ContainerFormat::Vhd:
            return "VHD";
        case ContainerFormat::Vhdx:
            return "VHDX";
        case ContainerFormat::Vmdk:
            return "VMDK";
        case ContainerFormat::Qcow:
            return "qcow2";
        case ContainerFormat::None:
            break;
    }
    return "raw";
}

ContainerFormat RecogniseContainer(ByteView head, ByteView tail) {
    if (head.Equals(0, kEwf1, 8) || head.Equals(0, kEwf2, 8)) return ContainerFormat::Ewf;
    if (head.Equals(0, "vhdxfile", 8)) return ContainerFormat::Vhdx;
    // A dynamic VHD starts with a copy of its footer; a fixed one has the footer only at its end.
    if (head.Equals(0, "conectix", 8) || tail.Equals(0, "conectix", 8)) return ContainerFormat::Vhd;
    if (head.Equals(0, "KDMV", 4) || head.Equals(0, "COWD", 4) ||
        head.Equals(0, kVmdkDescriptor, sizeof kVmdkDescriptor - 1))
        return ContainerFormat::Vmdk;
    if (head.Equals(0, kQcow, 4)) return ContainerFormat::Qcow;
    return ContainerFormat::None;
}

std::optional<std::uint64_t> FixedVhdDiskSize(ByteView head, ByteView tail, std::uint64_t fileSize) {
    // A dynamic or differencing disk keeps a copy of its footer at its start.
    if (head.Equals(0, "conectix", 8) || !tail.Equals(0, "conectix", 8) || !tail.Has(0, kContainerProbeSize))
        return std::nullopt;
    if (Be32(tail, kVhdDiskType) != kVhdFixedDisk || fileSize < kContainerProbeSize) return std::nullopt;
    const std::uint64_t size = Be64(tail, kVhdCurrentSize);
    if (size > fileSize - kContainerProbeSize) return std::nullopt;
    return size;
}

std::optional<QcowHeaderCheck> CheckQcowHeader(ByteView head) {
    if (!head.Equals(0, kQcow, 4) || !head.Has(0, kQcowIncompatible)) return std::nullopt;
    QcowHeaderCheck check;
    check.encryption = Be32(head, kQcowEncryption);
    if (Be32(head, kQcowVersion) < 3 || !head.Has(kQcowIncompatible, 8)) return check;
    const bool typed = (Be64(head, kQcowIncompatible) & kQcowCompressionTypeBit) != 0;
    // The type byte exists only in a header long enough to hold it; zlib is 0.
    if (typed && Be32(head, kQcowHeaderLength) > kQcowCompressionType && head.Has(kQcowCompressionType, 1))
        check.zstd = head.Le8(kQcowCompressionType) == 1;
    return check;
}

}  // namespace kestrova
