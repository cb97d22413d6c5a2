// What Kestrova reads of a container itself, before any library is called: the signature that
// makes a file a container, a fixed VHD's footer, and the qcow2 header fields that decide a
// refusal. Hand-made headers: a header cut short or claiming a length it lacks is what no tool
// writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "volume/container_format.h"

namespace kestrova {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text, std::size_t size = 512) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

void StoreBe(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

struct SignatureCase {
    const char* name;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    ContainerFormat format;
};

TEST(ContainerFormatTest, EachSignatureAndNothingElseMakesAContainer) {
    std::vector<std::uint8_t> ntfs = Bytes("\xeb\x52\x90NTFS    ");
    const std::vector<SignatureCase> cases = {
        {"E01", Bytes(std::string("EVF\x09\x0d\x0a\xff\x00", 8)), {}, ContainerFormat::Ewf},
        {"Ex01", Bytes(std::string("EVF2\x0d\x0a\x81\x00", 8)), {}, ContainerFormat::Ewf},
        {"Vhdx", Bytes("vhdxfile"), {}, ContainerFormat::Vhdx},
        {"VhdDynamic", Bytes("conectix"), Bytes("conectix"), ContainerFormat::Vhd},
        {"VhdFixed", ntfs, Bytes("conectix"), ContainerFormat::Vhd},
        {"VmdkSparse", Bytes("KDMV"), {}, ContainerFormat::Vmdk},
        {"VmdkDescriptor", Bytes("# Disk DescriptorFile\nversion=1\n"), {}, ContainerFormat::Vmdk},
        {"Qcow2", Bytes("QFI\xfb"), {}, ContainerFormat::Qcow},
        {"RawNtfs", ntfs, Bytes(""), ContainerFormat::None},
        {"CutSignature", Bytes("vhdxfi", 6), {}, ContainerFormat::None},
        {"Empty", {}, {}, ContainerFormat::None},
    };
    for (const SignatureCase& each : cases)
        EXPECT_EQ(RecogniseContainer(each.head, each.tail), each.format) << each.name;
}

std::vector<std::uint8_t> FixedFooter(std::uint64_t diskSize, std::uint32_t type) {
    std::vector<std::uint8_t> footer = Bytes("conectix");
    StoreBe(footer, 48, diskSize, 8);
    StoreBe(footer, 60, type, 4);
    return footer;
}

TEST(ContainerFormatTest, AFixedVhdIsTheDiskInFrontOfItsFooterWhenItFits) {
    const std::vector<std::uint8_t> raw = Bytes("\xeb\x52\x90NTFS    ");
    const std::uint64_t file = 1048576 + 512;
    EXPECT_EQ(FixedVhdDiskSize(raw, FixedFooter(1048576, 2), file), 1048576u);
    // A size past the footer, a dynamic disk's footer, and a copy at the start are no fixed disk.
    EXPECT_EQ(FixedVhdDiskSize(raw, FixedFooter(file, 2), file), std::nullopt);
    EXPECT_EQ(FixedVhdDiskSize(raw, FixedFooter(UINT64_MAX, 2), file), std::nullopt);
    EXPECT_EQ(FixedVhdDiskSize(raw, FixedFooter(1048576, 3), file), std::nullopt);
    EXPECT_EQ(FixedVhdDiskSize(FixedFooter(1048576, 2), FixedFooter(1048576, 2), file), std::nullopt);
}

// A qcow2 version 3 header of the given length, with the compression-type feature bit and
// type byte as given.
std::vector<std::uint8_t> QcowHeader(std::uint32_t version, std::uint32_t length, bool typed, std::uint8_t type,
                                     std::uint32_t encryption = 0) {
    std::vector<std::uint8_t> header = Bytes("QFI\xfb", 112);
    StoreBe(header, 4, version, 4);
    StoreBe(header, 32, encryption, 4);
    if (typed) StoreBe(header, 72, 1u << 3, 8);
    StoreBe(header, 100, length, 4);
    header[104] = type;
    return header;
}

TEST(ContainerFormatTest, TheQcowHeaderNamesZstdAndEncryptionOnlyWhereItHoldsThem) {
    EXPECT_TRUE(CheckQcowHeader(QcowHeader(3, 112, true, 1))->zstd);
    EXPECT_FALSE(CheckQcowHeader(QcowHeader(3, 112, true, 0))->zstd);   // zlib
    EXPECT_FALSE(CheckQcowHeader(QcowHeader(3, 112, false, 1))->zstd);  // the feature bit unset
    EXPECT_FALSE(CheckQcowHeader(QcowHeader(3, 104, true, 1))->zstd);   // too short for the type byte
    EXPECT_FALSE(CheckQcowHeader(QcowHeader(2, 112, true, 1))->zstd);   // version 2 has no features
    EXPECT_EQ(CheckQcowHeader(QcowHeader(3, 112, false, 0, 2))->encryption, 2u);
    // A header cut before its feature words, or no qcow2 at all, is left to the library.
    std::vector<std::uint8_t> cut = QcowHeader(3, 112, true, 1);
    cut.resize(60);
    EXPECT_EQ(CheckQcowHeader(cut), std::nullopt);
    EXPECT_EQ(CheckQcowHeader(Bytes("QFI")), std::nullopt);
}

}  // namespace
}  // namespace kestrova
