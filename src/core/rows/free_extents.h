// The free extents of a volume: the units (clusters) that nothing claims, neither the file
// system's own map (a FAT, an allocation bitmap), nor a walk that reached them, nor the bytes of
// a listed row, read once from the first to the last in large sequential reads. The FAT and
// exFAT deep scans read the free space for orphaned folders through it; a volume with no file
// system is read whole, in 4096-byte units from its first byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/huge_pages.h"
#include "rows/block_retry.h"
#include "rows/read_problem.h"
#include "volume/block_prefetcher.h"
#include "volume/unreadable_ranges.h"
#include "volume/volume.h"

namespace kestrova {

// How a volume is cut into units: unit firstUnitNumber starts at byte firstUnitOffset, and
// unitCount units of unitSize bytes follow it without gaps.
struct UnitGeometry {
    std::uint64_t firstUnitOffset = 0;  // the data region's or cluster heap's first byte
    std::uint32_t unitSize = 0;
    std::uint64_t unitCount = 0;
    std::uint64_t firstUnitNumber = 0;  // the first cluster's number: 2 on FAT and exFAT

    // A volume with no file system: unitSize-byte units from byte 0, the last one as long as
    // the volume goes.
    static UnitGeometry WholeVolume(std::uint64_t volumeSize, std::uint32_t unitSize = 4096);
};

// Whether unit n (a cluster number) is claimed: in use in the file system's map, or reached by
// a walk. Asked once for every unit before the first read (to count what will be read), and
// again for every unit just before it is read, so that a unit claimed meanwhile (a folder walked
// from an earlier read took its clusters) is not read.
using UnitClaimed = std::function<bool(std::uint64_t unit)>;

struct FreeExtentOptions {
    // None: no unit is claimed by a map (a volume with no file system).
    UnitClaimed claimed;
    // Byte ranges of the volume that listed rows hold, in any order; a unit any of them touches
    // is claimed.
    std::vector<OffsetRange> claimedRanges;
    // Bytes of one read: runs of free units are read this much at a time, and at least one unit.
    std::uint64_t readBytes = std::uint64_t{1} << 20;
    // The shortest read that is made ahead on a volume read from two threads. Handing a read to
    // the other thread and back costs two wake-ups, more than copying a few clusters from the
    // page cache, so the small stretches of free space between files are read when needed.
    std::uint64_t readAheadFrom = std::uint64_t{128} << 10;
    // Asked before each read: false ends the iteration (Cancel). None: never stops.
    std::function<bool()> keepGoing;
    // Bytes that could not be read: a read that fails (or returns fewer bytes than asked) is read
    // again one device block at a time, as a restore reads it (rows/block_retry.h), and every
    // stretch of blocks that still fails is told once, as an Io problem about the free space
    // with its volume byte range; the first one after which a read was given up advises a
    // rescue image. The iteration yields the readable blocks and goes on.
    std::function<void(const ReadProblem& problem)> readFailed;
    // Bytes done of bytes total, after each read (a failed one too) and once more when the last
    // unit has been passed.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// One read of free space: whole free units, consecutive on the volume; or, of a read that
// failed, the readable blocks between the failing ones, which may begin or end inside a unit.
struct FreeExtent {
    std::uint64_t offset = 0;     // volume byte offset of its first byte
    std::uint64_t firstUnit = 0;  // the number of the first unit that starts in it
    // The bytes read, unitSize for each unit (the last unit of a whole volume may be shorter):
    // a view into the reader's own buffer, valid until the next call to Next.
    std::span<const std::uint8_t> bytes;
    std::size_t firstUnitAt = 0;  // where in bytes that unit starts
    // The whole units it holds, from firstUnit on.
    std::size_t WholeUnits(std::uint64_t unitSize) const {
        return bytes.size() > firstUnitAt ? static_cast<std::size_t>((bytes.size() - firstUnitAt) / unitSize) : 0;
    }
};

// Iterates over the free units of a volume in order, reading each run of consecutive free units
// in reads of at most readBytes, and never reading a claimed unit:
//
//   FreeExtentReader reader(volume, geometry, std::move(options));
//   while (std::optional<FreeExtent> extent = reader.Next()) Look(*extent);
//
// On a volume that can be read from two threads, the read the iteration would make next is
// made on a worker thread while the caller looks at this one, so that a deep scan costs its
// read and not its read plus its search. Where a unit of those reads is claimed meanwhile, the
// reads made ahead are not the ones wanted and are dropped: the units yielded are the same
// either way.
//
// Memory: one bit per unit when a claimed predicate is given (the units free when counted, so
// that runs are found a word at a time and progress reaches its total), plus the ranges, plus
// the buffers of the reads made ahead.
class FreeExtentReader {
public:
    FreeExtentReader(Volume& volume, const UnitGeometry& geometry, FreeExtentOptions options);

    // The next read of free units; none once every free unit has been passed, or once keepGoing
    // said stop. Failed reads are reported and passed over, never returned.
    std::optional<FreeExtent> Next();

    // The bytes of the units that were free when counted, before the first read.
    std::uint64_t bytesTotal() const { return bytesTotal_; }
    // The bytes of those units passed so far: read, failed to read, or claimed since the count.
    std::uint64_t bytesDone() const { return bytesDone_; }
    // Whether keepGoing ended the iteration.
    bool stopped() const { return stopped_; }
    // How many of count units from unit number first on were free when counted, a word of the
    // count's bits at a time: a file's run is counted at once, whatever its length.
    std::uint64_t CountedFreeIn(std::uint64_t first, std::uint64_t count) const;

private:
    std::uint64_t UnitOffset(std::uint64_t index) const { return firstUnitOffset_ + index * unitSize_; }
    // Bytes of count units from index on (the last unit may end early, at the volume's end).
    std::uint64_t UnitBytes(std::uint64_t index, std::uint64_t count) const;
    // Whether the unit at index was free when the units were counted.
    bool CountedFree(std::uint64_t index) const;
    // The first unit at or after index that was free when counted; unitCount_ when none.
    std::uint64_t NextCountedFree(std::uint64_t index) const;
    // Whether the claimed predicate takes the unit at index now.
    bool ClaimedNow(std::uint64_t index) const { return claimed_ && claimed_(firstUnitNumber_ + index); }
    void ReportProgress();
    // The end of the run a read from the free unit at index first takes in: the units free
    // when counted and not claimed now, up to one read's worth.
    std::uint64_t RunEnd(std::uint64_t first) const;
    // Reads the unit indexes [first, end) into the buffer (or takes the read made ahead of
    // them); its readable pieces go to pieces_.
    void ReadUnits(std::uint64_t first, std::uint64_t end);
    // The whole read of [offset, offset + length) into the buffer: the one made ahead when it
    // is that read, else made now. Nothing when no buffer could be had.
    std::optional<Result<std::size_t>> ReadWhole(std::uint64_t offset, std::size_t length);
    // Asks for the reads that follow the one that ended at unit index from, as things stand
    // now, up to the reads ahead a prefetcher holds.
    void ReadAheadFrom(std::uint64_t from);
    // Reads the failed read again, block by block, and tells each stretch that still fails.
    void Salvage(std::uint64_t offset, std::span<std::uint8_t> bytes, std::size_t good, int errorCode);
    // The next readable piece of the last read, as an extent.
    std::optional<FreeExtent> NextPiece();

    Volume& volume_;
    std::uint64_t firstUnitOffset_ = 0;
    std::uint64_t unitSize_ = 0;
    std::uint64_t unitCount_ = 0;
    std::uint64_t firstUnitNumber_ = 0;
    std::uint64_t volumeEnd_ = 0;
    std::uint64_t unitsPerRead_ = 1;
    std::uint64_t readAheadFrom_ = 0;
    UnitClaimed claimed_;
    std::function<bool()> keepGoing_;
    std::function<void(const ReadProblem&)> readFailed_;
    std::function<void(std::uint64_t, std::uint64_t)> progress_;

    // The units the claimed ranges touch, as sorted, disjoint [first, end) unit indexes.
    std::vector<OffsetRange> claimedUnits_;
    // With a claimed predicate: bit i of word i / 64 is set when unit index i was free when
    // counted. Without one, the free units are those outside claimedUnits_.
    std::vector<std::uint64_t> countedFree_;

    std::uint64_t next_ = 0;  // the unit index the search for the next read starts at
    std::uint64_t bytesTotal_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytesReported_ = UINT64_MAX;
    bool stopped_ = false;
    ByteBlock buffer_;
    std::unique_ptr<BlockPrefetcher> prefetcher_;  // none when the volume is read from one thread only
    std::uint64_t aheadEnd_ = 0;                   // the unit index the last read asked for ends at
    BlockRetry retry_;
    bool advised_ = false;  // a rescue image was advised
    // The last read: its volume offset and the readable pieces of it not yet yielded (ranges of
    // buffer_), in order.
    std::uint64_t readOffset_ = 0;
    std::vector<OffsetRange> pieces_;
    std::size_t nextPiece_ = 0;
};

}  // namespace kestrova
