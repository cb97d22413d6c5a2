// The restore of one listed file: its record is read again at the offset the scan noted, and
// the unnamed data stream is written out, resident in one write or along its runs.
#include <algorithm>
#include <array>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_record.h"
#include "ntfs/ntfs_reader.h"
#include "ntfs/ntfs_report.h"
#include "ntfs/ntfs_runs.h"

namespace kestrova {

namespace {

// Runs are read in blocks of this size; only a block that fails is read again sector by
// sector, to write every sector before the bad one.
constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

enum class CopyStep { Go, RunEnded, WriteFailed };

class RunCopier {
public:
    RunCopier(RestoreObserver& observer, Volume& volume, OutputSink& output, const NtfsBootSector& boot)
        : observer_(observer), volume_(volume), output_(output), boot_(boot) {}

    // Copies one run, lowering bytesToWrite; false when a write failed and the restore must end.
    bool CopyRunToFile(const DataRun& run, std::uint64_t& bytesToWrite);
    // Writes a resident value; false when the write failed.
    bool WriteValue(ByteView value);
    // A failure told to the observer: the restored file is not whole.
    void NoteFailure(ReadProblemCode code, int errorCode, std::uint64_t where) {
        observer_.Report(ReadProblem{code, errorCode, where, 0});
        failureShown_ = true;
    }
    void NoteFailure(int errorCode, std::uint64_t where = 0) {
        NoteFailure(ReadProblemCode::SystemError, errorCode, where);
    }
    bool failureShown() const { return failureShown_; }
    bool cancelled() const { return cancelled_; }
    // The bytes of the file that are to be written in all, for progress.
    void SetTotal(std::uint64_t total) {
        total_ = total;
        written_ = 0;
    }

private:
    CopyStep CopyBlock(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite);
    CopyStep CopySectors(std::uint64_t offset, std::size_t length, std::uint64_t& bytesToWrite);
    bool WriteOwed(const std::uint8_t* data, std::size_t length, std::uint64_t& bytesToWrite);
    bool WriteZeros(std::uint64_t length, std::uint64_t& bytesToWrite);
    // Counts written bytes for progress; false when the observer stops the restore.
    bool Advance(std::uint64_t count);

    RestoreObserver& observer_;
    Volume& volume_;
    OutputSink& output_;
    NtfsBootSector boot_;
    std::vector<std::uint8_t> buffer_;
    bool failureShown_ = false;
    bool cancelled_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;
};

bool RunCopier::CopyRunToFile(const DataRun& run, std::uint64_t& bytesToWrite) {
    const std::uint64_t runBytes = std::uint64_t{run.length} * boot_.ClusterSize();
    // A hole reads as zeros; its clusters belong to no one and are never read.
    if (run.sparse) return WriteZeros(std::min(runBytes, bytesToWrite), bytesToWrite);

    auto start = SeekToCluster(volume_, boot_, run.firstCluster);
    if (!start.ok()) {
        NoteFailure(ReadProblemCode::CantSetFilePointer, start.error().code, 0);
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
            NoteFailure(read.error().code != 0 ? read.error().code : EIO, offset + done);
            return CopyStep::RunEnded;
        }
        if (!WriteOwed(buffer_.data(), read.value(), bytesToWrite)) return CopyStep::WriteFailed;
        if (read.value() < ask) {  // the volume ends inside the run
            NoteFailure(ENODATA, offset + done);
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
    return Advance(count);
}

bool RunCopier::WriteZeros(std::uint64_t length, std::uint64_t& bytesToWrite) {
    const std::uint64_t count = std::min(length, bytesToWrite);
    if (count == 0) return true;
    // A hole where the output can seek: a sparse file's holes take no room.
    if (auto written = output_.WriteZeros(count); !written.ok()) {
        NoteFailure(written.error().code != 0 ? written.error().code : EIO);
        return false;
    }
    bytesToWrite -= count;
    return Advance(count);
}

bool RunCopier::Advance(std::uint64_t count) {
    written_ += count;
    if (observer_.Progress(written_, total_)) return true;
    cancelled_ = true;
    return false;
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
        copier.SetTotal(value->size());
        return copier.WriteValue(*value);
    }
    std::uint64_t bytesToWrite = attribute.RealSize();
    copier.SetTotal(bytesToWrite);
    RunListDecoder runs(attribute.RunList());
    while (auto run = runs.Next())
        if (!copier.CopyRunToFile(*run, bytesToWrite)) return false;
    // A damaged run list matters only when it leaves bytes of the file unwritten.
    if (runs.damaged() && bytesToWrite > 0) copier.NoteFailure(EUCLEAN);
    return true;
}

}  // namespace

ReadOutcome NtfsReader::Restore(Volume& volume, ByteView bootSector, const FoundFile& file, OutputSink& output,
                                RestoreObserver& observer) const {
    auto fail = [&](const ReadProblem& problem) {
        observer.Report(problem);
        return ReadOutcome::Failed;
    };
    const auto recordOffset = static_cast<std::uint64_t>(file.entryPosition);
    auto boot = ParseNtfsBootSector(bootSector);
    if (!boot) return fail(ReadProblem{ReadProblemCode::NotThisFileSystem, 0, 0, 0});
    if (auto seek = volume.Seek(file.entryPosition); !seek.ok())
        return fail(ReadProblem{ReadProblemCode::CantSetFilePointer, seek.error().code, recordOffset, 0});
    // The row's own record, which must still be a file record: anything else would be copied
    // from whatever bytes lie there.
    VolumeRecordSource source(volume);
    std::vector<std::uint8_t> buffer;
    const RecordRead record = ReadFileRecord(source, recordOffset, *boot, /*requireSignature=*/true, buffer);
    if (auto problem = UnreadRecordProblem(record, recordOffset)) return fail(*problem);

    RunCopier copier(observer, volume, output, *boot);
    AttributeWalker walker(record.record, record.header.firstAttributeOffset);
    while (auto attribute = walker.Next()) {
        // The file's contents are its unnamed data stream; named streams are not appended.
        if (attribute->Type() != kAttrData || attribute->NameLength() != 0) continue;
        if (!CopyDataAttribute(copier, *attribute))
            return copier.cancelled() ? ReadOutcome::Cancelled : ReadOutcome::Failed;
    }
    return copier.failureShown() ? ReadOutcome::Failed : ReadOutcome::Done;
}

}  // namespace kestrova
