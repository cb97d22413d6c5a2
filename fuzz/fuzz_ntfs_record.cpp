// One MFT file record: the read with its update sequence (fix-ups), the attribute walk, the
// values the scan takes from it and the run lists of its non-resident attributes. The first
// input byte picks the sector size, so records on 512-byte and 4096-byte sectors are both read;
// the rest is the volume's bytes from the record on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_record_summary.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_time.h"
#include "volume/memory_volume.h"

namespace {

using namespace kestrova;

constexpr std::array<std::uint16_t, 4> kSectorSizes = {512, 1024, 2048, 4096};

void WalkRecord(const RecordRead& read) {
    if (read.kind != RecordReadKind::Record) return;
    if (read.record.size() > kMaxFileRecordSize) __builtin_trap();
    RecordSummary summary;
    SummarizeRecord(read.record, read.header.firstAttributeOffset, summary);
    if (const FileNameValue* name = summary.ListedName()) (void)name->Name();
    if (const FileNameValue* longName = summary.LongNameForAlias()) (void)longName->Name();
    if (summary.times) {
        (void)FiletimeToRowTime(summary.times->recordChange);
        (void)FiletimeToUnixSeconds(summary.times->dataChange);
    }
    AttributeWalker walker(read.record, read.header.firstAttributeOffset);
    std::size_t attributes = 0;
    while (auto attribute = walker.Next()) {
        // Every attribute has at least its header, so a record holds few of them.
        if (++attributes > read.record.size() / 16) __builtin_trap();
        if (!attribute->IsNonResident()) {
            (void)attribute->ResidentValue();
            continue;
        }
        RunListDecoder runs(attribute->RunList());
        std::size_t count = 0;
        while (runs.Next())
            if (++count > attribute->bytes().size()) __builtin_trap();  // each run takes a header byte
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    NtfsBootSector boot;
    boot.bytesPerSector = kSectorSizes[data[0] % kSectorSizes.size()];
    boot.sectorsPerCluster = 1;
    MemoryVolume volume(std::vector<std::uint8_t>(data + 1, data + size));
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    for (bool requireSignature : {true, false}) {
        const RecordRead read = ReadFileRecord(source, 0, boot, requireSignature, buffer);
        if (read.Consumed() > boot.bytesPerSector + kMaxFileRecordSize) __builtin_trap();
        WalkRecord(read);
    }
    return 0;
}
