#include "recovery/problem_words.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "recovery/messages.h"

namespace kestrova {

namespace {

ProblemWords Reported(int errorCode, std::u16string_view text) {
    return {errorCode, MessageForm::Product, std::u16string(text)};
}

std::u16string ShortfallReason(RestoreShortfall shortfall) {
    switch (shortfall) {
        case RestoreShortfall::Encrypted:
            return u"the file is encrypted and can't be decrypted without its key";
        case RestoreShortfall::RunsEndEarly:
            return u"its run list ends before the end of the file";
        case RestoreShortfall::Undecodable:
            return u"its compressed data can't be decoded";
        case RestoreShortfall::Unreadable:
            return u"some of its sectors could not be read; they are zeros in the restored file";
        case RestoreShortfall::None:
            break;
    }
    return u"the file's data is incomplete";
}

// A message box lists this many zero ranges at most, then says how many more there are.
constexpr std::size_t kZeroRangesShown = 8;

// " at bytes 4096-8191 and 12288-16383" (last bytes inclusive, as people count them).
std::u16string ZeroRangesText(const std::vector<OffsetRange>& ranges) {
    if (ranges.empty()) return {};
    std::string text = " at bytes ";
    const std::size_t shown = std::min(ranges.size(), kZeroRangesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
        text += std::to_string(ranges[i].start) + "-" + std::to_string(ranges[i].end - 1);
    }
    if (shown < ranges.size()) text += " and " + std::to_string(ranges.size() - shown) + " more ranges";
    return Widen(text);
}

// Many blocks in a row failed: every further read wears a failing disk, so it is better read
// once, around its bad areas, and the files restored from that image.
constexpr std::u16string_view kRescueAdvice =
    u" Many sectors in a row could not be read: save the disk with \"Create rescue image...\" "
    u"(kestrova-cli image create --rescue) first and restore from the image.";

// "Only 12288 of 20000 bytes of the file could be restored: <why>."
std::u16string IncompleteText(const ReadProblem& problem) {
    return u"Only " + Widen(std::to_string(problem.written)) + u" of " + Widen(std::to_string(problem.total)) +
           u" bytes of the file could be restored: " + ShortfallReason(problem.shortfall) +
           ZeroRangesText(problem.zeroRanges) + u"." + (problem.adviseRescueImage ? std::u16string(kRescueAdvice) : std::u16string());
}

ProblemWords Refused(std::string_view text) { return {std::nullopt, MessageForm::Error, Widen(text)}; }

std::string LayoutRefusal(FileSystemKind kind) {
    const char* name = kind == FileSystemKind::Fat12 ? "FAT12" : kind == FileSystemKind::Fat16 ? "FAT16" : "exFAT";
    return std::string("This ") + name +
           " volume's boot sector gives sizes or positions that don't fit the volume; it can't be read";
}

}  // namespace

ProblemWords WordsFor(const ReadProblem& problem) {
    using namespace messages;
    const std::string value = std::to_string(problem.value);
    switch (problem.code) {
        case ReadProblemCode::SystemError:
            return {problem.errorCode, std::nullopt, {}};
        case ReadProblemCode::CantSetFilePointer:
            return Reported(problem.errorCode, kCantSetFilePointer);
        case ReadProblemCode::CantReadMft:
            return Reported(problem.errorCode, kCantReadMft);
        case ReadProblemCode::CantReadFileRecord:
            return Reported(problem.errorCode, kCantReadFileRecord);
        case ReadProblemCode::NotThisFileSystem:
            return {std::nullopt, MessageForm::Error, kUnsupported};
        case ReadProblemCode::SectorSizeRefused:
            return Refused("This FAT32 volume gives " + value +
                           " bytes per sector; sectors of 512 to 4096 bytes are supported");
        case ReadProblemCode::ClusterSizeRefused:
            return Refused("This FAT32 volume gives " + value +
                           " sectors per cluster; clusters of up to 64 KB are supported");
        case ReadProblemCode::NoAllocationTable:
            return Refused("This FAT32 volume has no file allocation table");
        case ReadProblemCode::TableLargerThanVolume:
            return Refused("This FAT32 volume's file allocation table is larger than the volume");
        case ReadProblemCode::Incomplete:
            return {std::nullopt, MessageForm::Product, IncompleteText(problem)};
        case ReadProblemCode::LayoutRefused:
            return Refused(LayoutRefusal(static_cast<FileSystemKind>(problem.value)));
        case ReadProblemCode::LocatorNotRead:
            return Refused("This row can't be restored from this volume's file system");
        case ReadProblemCode::EntryChanged:
            break;
    }
    return {};
}

void ShowProblem(RecoveryHost& host, const ReadProblem& problem) {
    const ProblemWords words = WordsFor(problem);
    if (words.systemError) host.ShowLastError(*words.systemError);
    if (words.form) host.ShowMessage(*words.form, words.text);
}

std::u16string ProblemText(const ReadProblem& problem) {
    const ProblemWords words = WordsFor(problem);
    std::u16string text;
    if (words.systemError) text = SystemErrorText(*words.systemError);
    if (words.form) text += text.empty() ? words.text : u"; " + words.text;
    return text;
}

}  // namespace kestrova
