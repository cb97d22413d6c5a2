// The recovery commands' own words, each defined once.
#pragma once

namespace kestrova::messages {

inline constexpr char16_t kSelectDisk[] = u"Select a disk first!";
inline constexpr char16_t kSelectFile[] = u"Select a file first!";
inline constexpr char16_t kSelectFolder[] = u"Select a folder";
inline constexpr char16_t kNoFiles[] = u"No files to restore";
inline constexpr char16_t kUnsupported[] = u"NTFS, FAT, exFAT and ext file systems are supported only";
// In place of "0 files found" after a plain scan: the next step that may still find them.
inline constexpr char16_t kOfferDeepScan[] =
    u"No deleted files were found in this volume's folders. A deep scan also reads its free space for files of a "
    u"previous format, lost folders and files known by their contents. Deep scan now?";
// Added to kUnsupported for a whole disk or an image: its table may be gone, its volumes not.
inline constexpr char16_t kOfferLostPartitionSearch[] = u"Search it for lost partitions?";
// Before restoring a row at 0%: what its bytes almost certainly are.
inline constexpr char16_t kRestoreNoFreeClusters[] =
    u"None of this file's clusters are free any more: the restored file is almost certainly not the original. "
    u"Restore anyway?";
inline constexpr char16_t kCantOpenDisk[] = u"Can't open the disk";
inline constexpr char16_t kCantReadBootSector[] = u"Can't read boot sector";
inline constexpr char16_t kCantSetFilePointer[] = u"Can't set file pointer";
inline constexpr char16_t kCantReadMft[] = u"Can't read MFT";
inline constexpr char16_t kCantReadFileRecord[] = u"Can't read file record";
inline constexpr char16_t kOutputIsTheVolume[] = u"The output file is the volume being recovered";
// A rescue map beside the image that can't be used: what to do, after the words that say why.
inline constexpr char16_t kMoveMapAway[] =
    u"Move the map away to use the image without it, or give the image its own rescue map";
// What a batch restore says of a row that failed without a word of its own.
inline constexpr char16_t kNotRestored[] = u"not restored";
// What a batch restore says of a row whose name the output folder refused as too long.
inline constexpr char16_t kNameShortened[] = u"name too long for the output folder, written as ";
// ... of a row whose data names some bytes of the volume more than once (a planted run list).
inline constexpr char16_t kRepeatsVolumeBytes[] =
    u"not restored: its data names the same bytes of the volume more than once";

// A scan file (kestrova-cli scan --save, the window's "Save scan...") that can't be used.
inline constexpr char16_t kNoScanToSave[] = u"There is no scan to save: scan a disk first";
inline constexpr char16_t kCantOpenScanFile[] = u"Can't open the scan file";
inline constexpr char16_t kCantWriteScanFile[] = u"Can't write the scan file";
inline constexpr char16_t kScanFileOnScannedVolume[] =
    u"The scan file would be written on the volume being scanned, where it can overwrite the deleted files; save it "
    u"on another volume";
// A saved deep scan of a volume a reader reads is not gone on with: its own finds in the free space
// (orphaned folders, previous records) are joined only at its end, so it is scanned again whole.
inline constexpr char16_t kResumesOnlyWholeCarve[] =
    u"Only the deep scan of a volume with no file system Kestrova reads goes on from where it stopped; scan this "
    u"volume again (with --save)";
inline constexpr char16_t kResumesOnlyDeepScans[] =
    u"This scan file holds a plain scan, which is not gone on with: scan the volume again";
inline constexpr char16_t kScanAlreadyEnded[] =
    u"This scan ran to its end: there is nothing to go on with (list its rows with kestrova-cli scan FILE)";
inline constexpr char16_t kNotAScanFile[] = u"This is not a Kestrova scan file";
inline constexpr char16_t kScanFileDamaged[] =
    u"The scan file is damaged, so none of its rows can be trusted; scan the volume again";
inline constexpr char16_t kScanFileEdited[] =
    u"The scan file holds what no scan writes (it was changed after it was saved), so nothing is restored from it";
// Before a restore from a scan file whose volume is another now, or was formatted again.
inline constexpr char16_t kScanOfAnotherVolume[] =
    u"The volume is not the one this scan was saved from: a restore would read other files' bytes at the rows' "
    u"places.";
inline constexpr char16_t kVolumeWrittenSinceScan[] =
    u"The volume was written to since this scan was saved: each row's entry is read again before its restore, and a "
    u"row whose entry changed is not restored.";

}  // namespace kestrova::messages
