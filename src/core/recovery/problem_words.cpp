/*
 * Turns problem and state values into the English a user reads, without reading a volume or
 * keeping state of its own. WordsFor chooses by the problem's kind and hands it to a helper that
 * fills a ProblemWords, whose two optional parts, a system error and a form with text, are
 * independent of each other. ShowWords sends these parts to the host, ProblemText joins them into
 * one line and IsFailure judges them, so the three agree only while they read the parts alike.
 * Saved-scan errors give the same ProblemWords; notes, scan states and volume identities become
 * plain strings. Fixed English and numbers are converted with Widen, paths and other outside text
 * with FromUtf8.
 */
#include "recovery/problem_words.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/format_text.h"
#include "base/text.h"
#include "host/messages.h"
#include "saved/scan_file.h"

namespace kestrova {

namespace {

// Fills both parts, so ShowWords makes two calls for it: the system error, then the product text.
// The system error is set even when errorCode is 0, which is enough for IsFailure to count the
// result as a failure.
ProblemWords Reported(int errorCode, std::u16string_view text) {
    return {errorCode, MessageForm::Product, std::u16string(text)};
}

// Each reason is a clause with no capital and no period, because IncompleteText puts it after a
// colon and may add byte ranges before closing the sentence. A new reason has to keep that shape.
// None, or a value outside the list, gets the general clause at the end.
std::u16string ShortfallReason(RestoreShortfall shortfall) {
    switch (shortfall) {
        case RestoreShortfall::Encrypted:
            return u"the file is encrypted and can't be decrypted without its key";
        case RestoreShortfall::RunsEndEarly:
            return u"its run list ends before the end of the file";
        case RestoreShortfall::RunsLeaveVolume:
            return u"its run list is damaged: it goes beyond the clusters of the volume";
        case RestoreShortfall::Undecodable:
            return u"its compressed data can't be decoded";
        case RestoreShortfall::Unreadable:
            return u"some of its sectors could not be read; they are zeros in the restored file";
        case RestoreShortfall::OrderGuessed:
            return u"the order of its clusters is a guess";
        case RestoreShortfall::LargerThanVolume:
            return u"its size is larger than the volume can hold from its first cluster on";
        case RestoreShortfall::InodeReused:
            return u"its inode was given to another file later: its blocks may hold that file";
        case RestoreShortfall::DamagedInode:
            return u"its inode or its extent tree fails its checksum: its size or its blocks may be wrong";
        case RestoreShortfall::DamagedFolder:
            return u"the folder block its name was read from fails its checksum: the name may be wrong";
        case RestoreShortfall::None:
            break;
    }
    return u"the file's data is incomplete";
}

// A message box lists this many zero ranges at most, then says how many more there are.
constexpr std::size_t kZeroRangesShown = 8;

// " at bytes 4096-8191 and 12288-16383" (last bytes inclusive, as people count them).
std::u16string ZeroRangesText(const std::vector<OffsetRange>& ranges) {
    // Without ranges nothing is added, so the caller's period follows the reason directly.
    if (ranges.empty()) return {};
    std::string text = " at bytes ";
    const std::size_t shown = std::min(ranges.size(), kZeroRangesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        // The test is against the whole list, not the shown part: three ranges read "a, b and c",
        // while of ten the eight shown are joined by commas only and " and 2 more ranges" closes
        // the list.
        if (i > 0) text += i + 1 == ranges.size() ? " and " : ", ";
        // end is exclusive, hence the minus one: a range from 4096 to 8192 prints as "4096-8191".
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
    // The pieces carry their own spacing: the ranges begin with a space and sit inside the
    // sentence, and the rescue advice begins with a space because it follows the period as a
    // sentence of its own.
    return u"Only " + Widen(std::to_string(problem.written)) + u" of " + Widen(std::to_string(problem.total)) +
           u" bytes of the file could be restored: " + ShortfallReason(problem.shortfall) +
           ZeroRangesText(problem.zeroRanges) + u"." +
           (problem.adviseRescueImage ? std::u16string(kRescueAdvice) : std::u16string());
}

// "The deep scan could not read bytes 1048576-1049087 of the volume; it went on after them."
std::u16string FreeSpaceText(const ReadProblem& problem) {
    // The first byte comes from where and the last from the first zero range. With where 1048576
    // and a range ending at 1049088 the text says "1048576-1049087"; with no range, or one of a
    // single byte, it names just the one position.
    std::string bytes = std::to_string(problem.where);
    if (!problem.zeroRanges.empty() && problem.zeroRanges.front().length() > 1)
        bytes += "-" + std::to_string(problem.zeroRanges.front().end - 1);
    return u"The deep scan could not read bytes " + Widen(bytes) + u" of the volume; it went on after them." +
           (problem.adviseRescueImage ? std::u16string(kRescueAdvice) : std::u16string());
}

// A refusal is a decision made from what was read, not a failed system call, so it has no system
// error. The Error form alone makes IsFailure true for it.
ProblemWords Refused(std::string_view text) { return {std::nullopt, MessageForm::Error, Widen(text)}; }

// "This FAT16 volume ...": the file system a refusal concerns, by name; "This volume ..." when
// its boot sector names none.
std::string VolumeOf(const ReadProblem& problem) {
    // Ends without a space so that callers can add either " has ..." or "'s ...".
    return problem.fileSystem ? std::string("This ") + FileSystemKindName(*problem.fileSystem) + " volume"
                              : std::string("This volume");
}

// Names come out in the order of the table, whatever the order of the bits: bigalloc and
// compression together give "compression, bigalloc". A bit without a row here adds no name, so a
// new flag needs a row too.
std::string UnsafeFeatureNames(std::uint32_t features) {
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {kUnsafeCompression, "compression"}, {kUnsafeJournalDevice, "journal_dev"},         {kUnsafeDirData, "dirdata"},
        {kUnsafeBigalloc, "bigalloc"},       {kUnsafeUnknown, "features it does not know"},
    };
    std::string names;
    for (const auto& [bit, name] : kNames)
        if ((features & bit) != 0) names += (names.empty() ? "" : ", ") + std::string(name);
    // Empty when no bit of the table is set.
    return names;
}

// The meaning of problem.value depends on the subject: bytes per sector, sectors per cluster or a
// mask of feature bits. The other subjects leave it out of their text.
ProblemWords LayoutRefusal(const ReadProblem& problem) {
    const std::string value = std::to_string(problem.value);
    switch (problem.subject) {
        case ProblemSubject::SectorSize:
            return Refused(VolumeOf(problem) + " gives " + value +
                           " bytes per sector; sectors of 512 to 4096 bytes are supported");
        case ProblemSubject::ClusterSize:
            return Refused(VolumeOf(problem) + " gives " + value +
                           " sectors per cluster; clusters of 1 to 128 sectors (a power of two) are supported");
        case ProblemSubject::AllocationTable:
            return Refused(VolumeOf(problem) + " has no file allocation table");
        case ProblemSubject::TableSize:
            return Refused(VolumeOf(problem) + "'s file allocation table is larger than the volume");
        case ProblemSubject::RootDirectory:
            return Refused(VolumeOf(problem) + " has no root directory");
        case ProblemSubject::RegionsPastEnd:
            return Refused(VolumeOf(problem) +
                           " has an allocation table or root directory beyond the end of the volume");
        case ProblemSubject::NoClusters:
            return Refused(VolumeOf(problem) + " has no clusters");
        case ProblemSubject::Features:
            return Refused(VolumeOf(problem) +
                           " uses features Kestrova can't read safely: " + UnsafeFeatureNames(problem.value));
        default:
            return Refused(VolumeOf(problem) +
                           "'s boot sector gives sizes or positions that don't fit the volume; it can't be read");
    }
}

// A failed call or damage: the system's text, then the structure it cost, where there is one.
// Many failed reads in a row are one line: the system's text and the range they lay in.
ProblemWords FailedReadsWords(const ReadProblem& problem) {
    // The system's text is put inside the message and the system error part is left empty; filling
    // both would make ShowWords report one run of failures twice.
    return {std::nullopt, MessageForm::SystemError,
            SystemErrorText(problem.errorCode) +
                Widen(": " + std::to_string(problem.failedReads) + " reads of the volume failed, from byte " +
                      std::to_string(problem.where) + " to byte " + std::to_string(problem.lastWhere))};
}

ProblemWords FailureWords(const ReadProblem& problem) {
    using namespace messages;
    // Tested before the subject, so several failed reads are told by their count and range
    // whatever structure they belonged to. A single failed read, and damage of any count, goes on
    // to the subject's own text.
    if (problem.kind == ProblemKind::Io && problem.failedReads > 1) return FailedReadsWords(problem);
    switch (problem.subject) {
        case ProblemSubject::Position:
            return Reported(problem.errorCode, kCantSetFilePointer);
        case ProblemSubject::Mft:
            return Reported(problem.errorCode, kCantReadMft);
        case ProblemSubject::FileRecord:
            return Reported(problem.errorCode, kCantReadFileRecord);
        case ProblemSubject::FreeSpace:
            return Reported(problem.errorCode, FreeSpaceText(problem));
        default:
            // No structure to name: the system error stands alone, and ShowWords makes just the
            // one call for it.
            return {problem.errorCode, std::nullopt, {}};
    }
}

}  // namespace

// Empty words are a valid result: a changed entry or a cancelled run shows nothing, gives an empty
// ProblemText and is no failure to IsFailure.
ProblemWords WordsFor(const ReadProblem& problem) {
    switch (problem.kind) {
        case ProblemKind::Io:
        case ProblemKind::Damage:
            return FailureWords(problem);
        case ProblemKind::LayoutRefused:
            return LayoutRefusal(problem);
        case ProblemKind::NotThisFileSystem:
            // The Locator subject concerns one row that doesn't fit the volume's file system; any
            // other subject here gets the general message that the volume is unsupported.
            if (problem.subject == ProblemSubject::Locator)
                return Refused("This row can't be restored from this volume's file system");
            return {std::nullopt, MessageForm::Error, messages::kUnsupported};
        case ProblemKind::Incomplete:
            // Product form without a system error: these are the only words with a text from this
            // function that IsFailure does not count as a failure, since part of the file was
            // dealt with.
            return {std::nullopt, MessageForm::Product, IncompleteText(problem)};
        case ProblemKind::EntryChanged:
        case ProblemKind::Cancelled:
            break;
    }
    return {};
}

// The notes end without a period, even the one made of two sentences, so a new note should do the
// same. A value outside the list gives an empty string.
std::u16string NoteText(VolumeNote note) {
    switch (note) {
        case VolumeNote::BackupBootSector:
            return u"The volume's boot sector is damaged; it was read through its backup boot sector";
        case VolumeNote::MftMirror:
            return u"The MFT's first records are damaged; their copy in $MFTMirr was read instead";
        case VolumeNote::VolumeCutShort:
            return u"The volume is shorter than its boot sector says; the MFT records it still holds are listed";
        case VolumeNote::JournalPending:
            return u"The volume is mounted or was not cleanly unmounted; its journal's last changes were read in "
                   u"memory. Mounted read-write, it may overwrite the files being recovered";
        case VolumeNote::BackupSuperblock:
            return u"The volume's superblock is damaged; it was read through its backup copy";
        case VolumeNote::SuperblockDamaged:
            return u"The volume's superblock fails its checksum and no backup copy holds; it was read as it is";
        case VolumeNote::GroupsDamaged:
            return u"Some of the volume's group descriptors or block bitmaps fail their checksums; the blocks "
                   u"they describe are not counted as free";
        case VolumeNote::JournalDamaged:
            return u"Some of the journal's transactions or logged blocks fail their checksums; the older copies "
                   u"they hold were not used";
    }
    return {};
}

// Two names give "2 volumes were found on this disk: scan a and b for their files"; one name
// switches both the verb and the ending to the singular. No names give an empty string, and the
// text has no closing punctuation.
std::u16string VolumesToScanText(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const bool one = names.size() == 1;
    std::string text =
        std::to_string(names.size()) + (one ? " volume was" : " volumes were") + " found on this disk: scan ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return FromUtf8(text + (one ? " for its files" : " for their files"));
}

// Either part is enough: a system error counts whatever the form, and without one every form but
// Product counts. The form is tested for presence before it is read.
bool IsFailure(const ProblemWords& words) {
    return words.systemError.has_value() || (words.form && *words.form != MessageForm::Product);
}

// The system error goes first, so the user sees the cause before what it cost. Both calls, one or
// neither may be made.
void ShowWords(RecoveryHost& host, const ProblemWords& words) {
    if (words.systemError) host.ShowLastError(*words.systemError);
    if (words.form) host.ShowMessage(*words.form, words.text);
}

void ShowProblem(RecoveryHost& host, const ReadProblem& problem) { ShowWords(host, WordsFor(problem)); }

std::u16string ProblemText(const ReadProblem& problem) {
    const ProblemWords words = WordsFor(problem);
    std::u16string text;
    if (words.systemError) text = SystemErrorText(*words.systemError);
    // The separator appears only between two parts: a failed MFT read gives the system's text, ";
    // " and the product text, while a refusal gives its text alone.
    if (words.form) text += text.empty() ? words.text : u"; " + words.text;
    return text;
}

ProblemWords ScanFileWords(const ScanFileError& error) {
    using namespace messages;
    // Carries its own leading space and brackets, so it can be appended as it is and an empty
    // detail leaves no "()" behind.
    std::u16string detail = error.detail.empty() ? std::u16string() : u" (" + FromUtf8(error.detail) + u")";
    switch (error.fault) {
        case ScanFileFault::CantOpen:
            // A systemError of 0 means there is no system text to show, and the detail is given in
            // its place. When there is an error number, the detail is left out.
            if (error.systemError != 0) return {error.systemError, MessageForm::Error, kCantOpenScanFile};
            return {std::nullopt, MessageForm::Error, kCantOpenScanFile + detail};
        case ScanFileFault::CantWrite:
            if (error.systemError != 0) return {error.systemError, MessageForm::Error, kCantWriteScanFile};
            return {std::nullopt, MessageForm::Error, kCantWriteScanFile + detail};
        case ScanFileFault::NotAScanFile:
            return {std::nullopt, MessageForm::Error, kNotAScanFile};
        case ScanFileFault::NewerVersion:
            return {std::nullopt, MessageForm::Error,
                    u"This scan file was saved by a newer Kestrova (scan file version " +
                        Widen(std::to_string(error.version)) + u"); this one reads version " +
                        Widen(std::to_string(kScanFileVersion)) + u" and older. Open it with that version."};
        case ScanFileFault::Damaged:
            return {std::nullopt, MessageForm::Error, kScanFileDamaged + detail};
        case ScanFileFault::BadContents:
            return {std::nullopt, MessageForm::Error, kScanFileEdited + detail};
    }
    return {std::nullopt, MessageForm::Error, kNotAScanFile};
}

// A finished scan needs no remark and gives an empty string. The other states each supply the
// start of a sentence that the last line completes.
std::u16string SavedScanStateText(const SavedScanHeader& header) {
    std::u16string how;
    switch (header.state) {
        case SavedScanState::Done:
            return {};
        case SavedScanState::Running:
            how = u"This scan stopped before its end (the program ended while it ran";
            // Guards the division: with a total of 0 the percentage is left out. Multiplying first
            // keeps the whole-number result useful: 299 of 1200 bytes gives 24, rounded down,
            // where dividing first would give 0.
            if (header.bytesTotal > 0)
                how += u", at " + Widen(std::to_string(header.bytesDone * 100 / header.bytesTotal)) +
                       u"% of the free space";
            // Closes the bracket opened before the test, so it has to stay outside it.
            how += u")";
            break;
        case SavedScanState::Cancelled:
            how = u"This scan was cancelled";
            break;
        case SavedScanState::Failed:
            how = u"This scan ended with a failure";
            break;
    }
    return how + u": its rows are those it had listed by then.";
}

// The digest is cut to its first 16 characters for display only; whether two volumes differ is
// decided elsewhere and reaches AnotherVolumeText as an IdentityChange.
std::u16string VolumeIdentityText(const VolumeIdentity& identity) {
    std::string text =
        identity.path + ": " + std::to_string(identity.size) + " bytes, " + FileSystemKindName(identity.kind);
    if (!identity.serial.empty()) text += " serial " + identity.serial;
    text += ", boot sector SHA-256 " + identity.bootSectorSha256.substr(0, 16);
    return FromUtf8(text);
}

// Expects at least one entry in change.refusing, as the sentence is built around them: one gives
// "Its a differs.", two give "Its a and b differ." The spaces after "now:" line the two identities
// up under each other.
std::u16string AnotherVolumeText(const VolumeIdentity& saved, const VolumeIdentity& now, const IdentityChange& change) {
    std::string differ;
    for (std::size_t at = 0; at < change.refusing.size(); ++at) {
        if (at > 0) differ += at + 1 == change.refusing.size() ? " and " : ", ";
        differ += change.refusing[at];
    }
    return std::u16string(messages::kScanOfAnotherVolume) + u" Its " + FromUtf8(differ) + u" differ" +
           (change.refusing.size() == 1 ? u"s" : u"") + u".\n  saved: " + VolumeIdentityText(saved) + u"\n  now:   " +
           VolumeIdentityText(now);
}

}  // namespace kestrova
