// Reading one block ahead on a worker thread, and the row-name storage the scans fill: the two
// pieces that keep a million-record scan close to the speed of reading its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rows/row_text.h"
#include "volume/block_prefetcher.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

// Byte i holds i modulo 256, because the std::uint8_t counter wraps after 255. A block's contents
// therefore show where it was read from, up to a multiple of 256: offset 1000 holds 232.
std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// The volume declares that it allows concurrent reads, since the prefetcher reads it on a worker
// thread while the test's own thread goes on.
MemoryVolume ConcurrentVolume(std::size_t size) {
    MemoryVolume volume(Counting(size));
    volume.SetConcurrentReads(true);
    return volume;
}

// Reads [offset, offset + length) ahead and takes it back as that same read.
std::optional<Result<std::size_t>> ReadAheadAndTake(Volume& volume, std::uint64_t offset, std::size_t length) {
    BlockPrefetcher prefetcher(volume);
    ByteBlock block;
    prefetcher.Start(offset, length);
    // The block and the prefetcher both end with this call, so a caller sees just the byte count
    // or the error, not the bytes.
    return prefetcher.Take(offset, length, block);
}

TEST(BlockPrefetcher, HandsOverTheBlockAskedFor) {
    MemoryVolume volume = ConcurrentVolume(8192);
    BlockPrefetcher prefetcher(volume);
    ByteBlock block;
    prefetcher.Start(1000, 3000);
    auto read = prefetcher.Take(1000, 3000, block);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->ok());
    EXPECT_EQ(read->value(), 3000u);
    // This is an assertion that stops the test, since the loop below reads 3000 bytes through
    // block.data().
    ASSERT_GE(block.capacity(), 3000u);
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(block.data()[i], static_cast<std::uint8_t>(1000 + i)) << i;
    EXPECT_FALSE(prefetcher.Take(1000, 3000, block).has_value()) << "a block is handed over once";
}

TEST(BlockPrefetcher, DropsABlockThatIsNotTheReadWanted) {
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t length;
    };
    // Each case differs from the started read (0, 1024) in either its offset or its length; a
    // block that covers the wanted range but is longer does not count as a match.
    const Case cases[] = {{"another offset", 4096, 1024}, {"a longer read", 0, 2048}, {"a shorter read", 0, 512}};
    for (const Case& c : cases) {
        MemoryVolume volume = ConcurrentVolume(8192);
        BlockPrefetcher prefetcher(volume);
        ByteBlock block;
        prefetcher.Start(0, 1024);
        EXPECT_FALSE(prefetcher.Take(c.offset, c.length, block).has_value()) << c.what;
        EXPECT_EQ(block.capacity(), 0u) << c.what << ": the caller's buffer is left alone";
        EXPECT_FALSE(prefetcher.Take(0, 1024, block).has_value()) << c.what << ": and the block is gone";
    }
}

TEST(BlockPrefetcher, HandsOverQueuedBlocksInOrderUpToItsDepth) {
    MemoryVolume volume = ConcurrentVolume(8192);
    BlockPrefetcher prefetcher(volume, 3);
    ByteBlock block;
    EXPECT_TRUE(prefetcher.Queue(0, 1024));
    EXPECT_TRUE(prefetcher.Queue(1024, 1024));
    EXPECT_TRUE(prefetcher.Queue(2048, 1024));
    // A full queue refuses the new block and keeps those waiting, as the loop below shows by
    // taking all three; Start instead replaces what was not taken.
    EXPECT_FALSE(prefetcher.Queue(3072, 1024)) << "three blocks wait already";
    for (std::uint64_t offset = 0; offset < 3072; offset += 1024) {
        auto read = prefetcher.Take(offset, 1024, block);
        ASSERT_TRUE(read.has_value() && read->ok()) << offset;
        EXPECT_EQ(block.data()[0], static_cast<std::uint8_t>(offset)) << offset;
        EXPECT_EQ(block.data()[1023], static_cast<std::uint8_t>(offset + 1023)) << offset;
    }
    EXPECT_EQ(prefetcher.queued(), 0u);
}

TEST(BlockPrefetcher, AReadOtherThanTheFirstQueuedDropsThemAll) {
    MemoryVolume volume = ConcurrentVolume(8192);
    BlockPrefetcher prefetcher(volume, 4);
    ByteBlock block;
    prefetcher.Queue(0, 1024);
    prefetcher.Queue(1024, 1024);
    EXPECT_FALSE(prefetcher.Take(1024, 1024, block).has_value()) << "the second block is not the first";
    EXPECT_EQ(prefetcher.queued(), 0u);
    EXPECT_FALSE(prefetcher.Take(0, 1024, block).has_value());
    // This is an upper bound because the worker may or may not have reached a dropped block before
    // the drop; what matters is that the misses cause no further reads.
    EXPECT_LE(volume.readCount(), 2u);
}

TEST(BlockPrefetcher, HandsOverAFailedReadAsItsError) {
    MemoryVolume volume = ConcurrentVolume(8192);
    // Byte 5000 lies inside the read of 4096 to 8191, so that whole read fails.
    volume.FailReadsAt(5000, 1, EIO);
    auto read = ReadAheadAndTake(volume, 4096, 4096);
    // The two layers mean different things: an empty optional says no matching block was waiting,
    // while an error inside it says the matching read was made and failed.
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(read->ok());
    EXPECT_EQ(read->error().code, EIO);
}

TEST(BlockPrefetcher, ShortReadAtTheVolumesEnd) {
    MemoryVolume volume = ConcurrentVolume(5000);
    auto read = ReadAheadAndTake(volume, 4096, 4096);
    ASSERT_TRUE(read.has_value() && read->ok());
    // The volume ends at 5000, so 5000 - 4096 = 904 bytes are left, and a short read counts as a
    // success.
    EXPECT_EQ(read->value(), 904u);
}

// A volume whose reads take a while, so that a read is still in flight when its reader goes.
class SlowVolume final : public Volume {
public:
    Result<std::size_t> ReadAt(std::uint64_t, std::span<std::uint8_t> buffer) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Counted after the sleep, so the count shows reads that have finished, not reads that
        // have merely begun. The buffer stays unfilled, as the test looks at the count alone.
        ++reads;
        return buffer.size();
    }
    std::uint64_t Size() const override { return 1 << 20; }
    bool AllowsConcurrentReads() const override { return true; }
    // Atomic because the worker thread increments it while the test's thread owns the volume and
    // reads it.
    std::atomic<int> reads = 0;
};

TEST(BlockPrefetcher, WaitsForAReadInFlightBeforeItGoes) {
    SlowVolume volume;
    {
        BlockPrefetcher prefetcher(volume);
        prefetcher.Start(0, 4096);
        // Much shorter than the 50 ms a read takes, so the prefetcher's destructor runs while the
        // read is still going on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the read begin
    }
    EXPECT_EQ(volume.reads.load(), 1) << "the volume may go once the prefetcher has gone";
}

TEST(BlockPrefetcher, ANewBlockReplacesOneNotTaken) {
    MemoryVolume volume = ConcurrentVolume(8192);
    BlockPrefetcher prefetcher(volume);
    ByteBlock block;
    prefetcher.Start(0, 1024);
    prefetcher.Start(2048, 1024);
    EXPECT_FALSE(prefetcher.Take(0, 1024, block).has_value());
    // Started again because the mismatched Take above dropped the waiting block at 2048 too.
    prefetcher.Start(2048, 1024);
    auto read = prefetcher.Take(2048, 1024, block);
    ASSERT_TRUE(read.has_value() && read->ok());
    EXPECT_EQ(block.data()[0], static_cast<std::uint8_t>(2048 % 256));
}

TEST(RowText, KeepsEveryLengthExactly) {
    // The lengths sit on both sides of the inline limit, with the empty text and a far longer one
    // at the ends.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, RowText::kInlineUnits, RowText::kInlineUnits + 1, std::size_t{255}}) {
        std::u16string text;
        // Every third unit gets 0x400 added, so it does not fit in one byte: unit 0 is 0x461, unit
        // 1 is a plain 'b'. Storage that narrowed its units would fail the comparison.
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char16_t>(u'a' + i % 26 + (i % 3 == 0 ? 0x400 : 0));
        RowText row = text;
        EXPECT_EQ(row.size(), length);
        EXPECT_EQ(row.str(), text);
        // Copied before the move, which empties row; the checks then show that the copy does not
        // depend on row's storage.
        RowText copy = row;
        RowText moved = std::move(row);
        EXPECT_EQ(copy, text) << length;
        EXPECT_EQ(moved, text) << length;
        EXPECT_TRUE(row.empty()) << length << ": a moved-from text is empty";  // NOLINT(bugprone-use-after-move)
        copy = moved;
        EXPECT_EQ(copy, text) << length;
    }
}

TEST(RowText, TakesAPieceOfItself) {
    for (std::size_t length : {std::size_t{20}, std::size_t{60}}) {
        std::u16string text(length, u'x');
        // The single y at index 1 makes the shift visible: the text xyxxx... becomes yxxx... once
        // its first unit is cut off.
        text[1] = u'y';
        RowText row = text;
        // The view points into the storage being assigned to, so the assignment must not free or
        // overwrite those units before it has taken them.
        row = row.view().substr(1);  // the piece lies in the row's own storage
        EXPECT_EQ(row, std::u16string_view(text).substr(1)) << length;
        row = row.view().substr(0, 3);  // from the heap back into the row
        EXPECT_EQ(row, u"yxx") << length;
    }
}

}  // namespace
}  // namespace kestrova
