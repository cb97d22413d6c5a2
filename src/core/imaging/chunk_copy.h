// The copy loop that Create image and Write image share: the source is read in chunks of
// kCopyChunk bytes for speed, while the progress position, the pump and the Cancel test come
// once per kProgressStep bytes, as often as with 32768-byte reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/progress.h"
#include "volume/volume.h"

namespace kestrova {

inline constexpr std::size_t kProgressStep = 32768;
inline constexpr std::size_t kCopyChunk = 1 << 20;

// Moves a volume's bytes to an output one chunk at a time: Stage takes in the next chunk
// (0 bytes at the end), Commit writes it.
class ChunkCopier {
public:
    virtual ~ChunkCopier() = default;
    virtual Result<std::size_t> Stage(std::size_t maxBytes) = 0;
    virtual Status Commit() = 0;
};

// Reads into a buffer and writes from it: works for every volume and output.
class BufferedCopier final : public ChunkCopier {
public:
    BufferedCopier(Volume& source, OutputSink& output) : source_(source), output_(output), buffer_(kCopyChunk) {}
    Result<std::size_t> Stage(std::size_t maxBytes) override;
    Status Commit() override;

private:
    Volume& source_;
    OutputSink& output_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_ = 0;
    std::size_t staged_ = 0;
};

// The copier for a pair of volume and output: the kernel moves the bytes between two
// descriptors (sendfile) when both are files or devices of a known size, sparing the copy
// through user memory; any other pair is buffered.
std::unique_ptr<ChunkCopier> MakeCopier(Volume& source, OutputSink& output);

enum class CopyEnd { Finished, Cancelled, ReadFailed, WriteFailed };

struct CopyResult {
    CopyEnd end = CopyEnd::Finished;
    int errorCode = 0;  // errno of the failed read or write
    std::uint64_t total = 0;
};

// Copies until the source ends. progress takes a Step(bytes copied, expectedBytes) at every
// kProgressStep bytes of a chunk; false stops the copy there, before the chunk is written.
CopyResult CopyChunks(ChunkCopier& copier, std::uint64_t expectedBytes, Progress& progress);

// A position as the bar takes it: values past INT_MAX are held there (the bar shows them full).
int ClampPosition(std::uint64_t position);

}  // namespace kestrova
