// 8.3 names as Windows shows them in the Long name column, and the names a batch restore gives
// its files.
#include <gtest/gtest.h>

#include "base/text.h"
#include "fat32/fat32_dir_entry.h"
#include "recovery/batch_restore.h"

namespace kestrova {
namespace {

Fat32DirEntry ShortEntry(const std::string& name11, std::uint8_t caseFlags) {
    Fat32DirEntry entry;
    for (std::size_t i = 0; i < 8; ++i) entry.baseName[i] = static_cast<std::uint8_t>(name11[i]);
    for (std::size_t i = 0; i < 3; ++i) entry.extension[i] = static_cast<std::uint8_t>(name11[8 + i]);
    entry.caseFlags = caseFlags;
    return entry;
}

TEST(Fat32WindowsShortName, TrailingSpacesCutAndCaseFlagsApplied) {
    struct Case {
        std::string stored;
        std::uint8_t flags;
        std::u16string shown;
    } cases[] = {
        {"\xE5OTES   H  ", 0x18, u"?otes.h"},  // deleted: the first letter is lost
        {"NOTES   H  ", 0x08, u"notes.H"},
        {"NOTES   H  ", 0x10, u"NOTES.h"},
        {"NOTES   H  ", 0x00, u"NOTES.H"},
        {"README     ", 0x18, u"readme"},  // no extension, no dot
        {"FILE_1  TXT", 0x18, u"file_1.txt"},
        {"\x05XAM    DOC", 0x08, u"\u00E5xam.DOC"},      // 0x05 stands for a first byte 0xE5
        {std::string("AB\0CD   TXT", 11), 0x00, u"AB"},  // a zero byte ends the name
        {"NAME     AB", 0x00, u"NAME"},                  // an extension that starts with a space is none
    };
    for (const Case& c : cases) EXPECT_EQ(Fat32WindowsShortName(ShortEntry(c.stored, c.flags)), c.shown) << c.stored;
}

TEST(Fat32WindowsShortName, DecodedFromOffset12) {
    std::vector<std::uint8_t> bytes(32, 0);
    const std::string name = "NOTES   H  ";
    std::copy(name.begin(), name.end(), bytes.begin());
    bytes[12] = 0x18;
    EXPECT_EQ(Fat32WindowsShortName(DecodeFat32DirEntry(bytes)), u"notes.h");
}

TEST(BatchRestoreNames, FileNamesNeverEndInSpacesOrDots) {
    struct Case {
        std::u16string listed, longName;
        std::u16string written;
    } cases[] = {
        {u"?AME.H  ", u"", u"_AME.H"},  {u"?OTES.H  ", u"?otes.h", u"_otes.h"},
        {u"x", u"report.", u"report"},  {u"x", u"notes . .", u"notes"},
        {u"x", u"...", u"_"},           {u"x", u"   ", u"_"},
        {u"x", u"a b.txt", u"a b.txt"},
    };
    for (const Case& c : cases) {
        FoundFile file;
        file.name = c.listed;
        file.longName = c.longName;
        EXPECT_EQ(BatchFileName(file), c.written) << ToUtf8(c.listed) << " " << ToUtf8(c.longName);
    }
    EXPECT_EQ(SafeFolderComponents(u"/(orphaned folder 35895)/?NNER"),
              (std::vector<std::u16string>{u"(orphaned folder 35895)", u"_NNER"}));
}

}  // namespace
}  // namespace kestrova
