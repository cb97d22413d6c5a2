// The restore of one listed file: its record is read again at the offset the scan noted, and
// the unnamed data stream is written out, resident in one write or along its runs.
#include <algorithm>
#include <array>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_messages.h"
#include "ntfs/ntfs_recovery.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_runs.h"

namespace kestrova {

namespace {

using namespace ntfs_messages;

// Runs are read in blocks of this size; only a block that fails is read again sector by
// sector, to write every sector before the bad one.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

enum class CopyStep { Go, RunEnded, WriteFailed };

class RunCopier {
public:
    RunCopier(RecoverySession& session, Volume& volume, OutputSink& output, const NtfsBootSector& boot)
        : session_(session), volume_(volume), output_(output), boot_(boot) {}

    // Copies one run, lowering bytesToWrite; false when a write failed and the restore must end.
    bool CopyRunToFile(const DataRun& run, std::uint64_t& bytesToWrite);
    // Writes a resident value; false when the write failed.
    bool WriteValue(ByteView value);
    // A failure the user was shown: the restored file is not whole.
    void NoteFailure(int errorCode) {
        session_.host().ShowLastError(errorCode);
        failureShown_ = true;
    }
    bool failureShown() const { return failureShown_; }

private:
    CopyStep CopyBlock(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite);
    CopyStep CopySectors(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite);
    bool WriteOwed(const std::uint8_t* data, std::size_t length, std::uint64_t& bytesToWrite);
    bool WriteZeros(std::uint64_t length, std::uint64_t& bytesToWrite);

    RecoverySession& session_;
    Volume& volume_;
    OutputSink& output_;
    NtfsBootSector boot_;
    std::vector<std::uint8_t> buffer_;
    bool failureShown_ = false;
};

bool RunCopier::CopyRunToFile(const DataRun& run, std::uint64_t& bytesToWrite) {
    const std::uint64_t runBytes = std::uint64_t{run.length} * boot_.ClusterSize();
    // A hole reads as zeros; its clusters belong to no one and are never read.
    if (run.sparse) return WriteZeros(std::min(runBytes, bytesToWrite), bytesToWrite);

    auto start = SeekToCluster(volume_, boot_, run.firstCluster);
    if (!start.ok()) {
        session_.Report(start.error().code, kCantSetFilePointer);
        failureShown_ = true;
        return true;
    }
    if (bytesToWrite == 0) return true;
    // Whole sectors up to the last one that holds owed bytes; the slack beyond is not read.
    const std::uint64_t sector = boot_.bytesPerSector;
    const std::uint64_t owed = std::min(runBytes, bytesToWrite);
    std::uint64_t toRead = std::min(runBytes, (owed + sector - 1) / sector * sector);
    std::uint64_t offset = static_cast<std::uint64_t>(start.value());
    while (toRead > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(toRead, kCopyBlockSize));
        switch (CopyBlock(offset, length, bytesToWrite)) {
            case CopyStep::Go:
                break;
            case CopyStep::RunEnded:
                return true;
            case CopyStep::WriteFailed:
                return false;
        }
        offset += length;
        toRead -= length;
    }
    return true;
}

CopyStep RunCopier::CopyBlock(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite) {
    if (buffer_.size() < length) buffer_.resize(length);
    auto read = volume_.ReadAt(offset, std::span(buffer_.data(), length));
    if (!read.ok() || read.value() != length) return CopySectors(offset, length, bytesToWrite);
    return WriteOwed(buffer_.data(), length, bytesToWrite) ? CopyStep::Go : CopyStep::WriteFailed;
}

// The block could not be read whole: sector by sector, every sector before the one that fails
// is written, and the failure ends the run with the system's text.
CopyStep RunCopier::CopySectors(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite) {
    const std::size_t sector = boot_.bytesPerSector;
    for (std::size_t done = 0; done < length; done += sector) {
        const std::size_t ask = std::min(sector, length - done);
        auto read = volume_.ReadAt(offset + done, std::span(buffer_.data(), ask));
        if (!read.ok()) {
            NoteFailure(read.error().code != 0 ? read.error().code : EIO);
            return CopyStep::RunEnded;
        }
        if (!WriteOwed(buffer_.data(), read.value(), bytesToWrite)) return CopyStep::WriteFailed;
        if (read.value() < ask) {  // the volume ends inside the run
            NoteFailure(ENODATA);
            return CopyStep::RunEnded;
        }
    }
    return CopyStep::Go;
}

bool RunCopier::WriteOwed(const std::uint8_t* data, std::size_t length, std::uint64_t& bytesToWrite) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytesToWrite));
    if (count == 0) return true;
    if (auto written = output_.Write(std::span(data, count)); !written.ok()) {
        NoteFailure(written.error().code != 0 ? written.error().code : EIO);
        return false;
    }
    bytesToWrite -= count;
    return true;
}

bool RunCopier::WriteZeros(std::uint64_t length, std::uint64_t& bytesToWrite) {
    static const std::array<std::uint8_t, 65536> kZeros{};
    while (length > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, kZeros.size()));
        if (!WriteOwed(kZeros.data(), count, bytesToWrite)) return false;
        length -= count;
    }
    return true;
}

bool RunCopier::WriteValue(ByteView value) {
    std::uint64_t owed = value.size();
    return WriteOwed(value.data(), value.size(), owed);
}

// Copies one unnamed data attribute; false when the restore must end.
bool CopyDataAttribute(RunCopier& copier, const NtfsAttribute& attribute) {
    if (!attribute.IsNonResident()) {
        auto value = attribute.ResidentValue();
        if (!value) {
            copier.NoteFailure(EUCLEAN);  // the value's length or offset leaves the attribute
            return true;
        }
        return copier.WriteValue(*value);
    }
    std::uint64_t bytesToWrite = attribute.RealSize();
    RunListDecoder runs(attribute.RunList());
    while (auto run = runs.Next())
        if (!copier.CopyRunToFile(*run, bytesToWrite)) return false;
    // A damaged run list matters only when it leaves bytes of the file unwritten.
    if (runs.damaged() && bytesToWrite > 0) copier.NoteFailure(EUCLEAN);
    return true;
}

}  // namespace

CommandOutcome RestoreNtfsFile(RecoverySession& session, Volume& volume, OutputSink& output, ByteView bootSector,
                               const FoundFile& file) {
    auto boot = ParseNtfsBootSector(bootSector);
    if (!boot) {
        session.host().ShowMessage(MessageForm::Error, kUnsupported);
        return CommandOutcome::Failed;
    }
    if (auto seek = volume.Seek(file.entryPosition); !seek.ok()) {
        session.Report(seek.error().code, kCantSetFilePointer);
        return CommandOutcome::Failed;
    }
    // The row's own record, which must still be a file record: anything else would be copied
    // from whatever bytes lie there.
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    const RecordRead record = ReadFileRecord(source, static_cast<std::uint64_t>(file.entryPosition), *boot,
                                             /*requireSignature=*/true, buffer);
    if (ReportUnreadRecord(session, record)) return CommandOutcome::Failed;

    RunCopier copier(session, volume, output, *boot);
    AttributeWalker walker(record.record, record.header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        // The file's contents are its unnamed data stream; named streams are not appended.
        if (attribute->Type() != kAttrData || attribute->NameLength() != 0) continue;
        if (!CopyDataAttribute(copier, *attribute)) return CommandOutcome::Failed;
    }
    return copier.failureShown() ? CommandOutcome::Failed : CommandOutcome::Done;
}

}  // namespace kestrova
