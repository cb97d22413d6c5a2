// The LZNT1 decoder on hand-made units (the public format's own example, the edges of the
// displacement/length split, chunk boundaries, every fault) and the walk that tells how each
// compression unit of a compressed run list is stored. Real units written by ntfs-3g are
// decoded in ntfs_windows_fixture_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_lznt1.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

void AppendLe16(Bytes& bytes, std::uint16_t value) {
    // Low byte first: the cast drops the upper 8 bits, so 0xB003 is stored as 03 B0.
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A compressed chunk from tokens: a literal byte, or a 2-byte back-reference word given as it
// lies on disk (so the tests state the split, not the decoder's arithmetic).
struct Token {
    bool reference = false;
    // For a literal only the low byte is used; for a reference it is the whole word.
    std::uint16_t value = 0;
};
// Casting to an unsigned byte first keeps a char above 0x7F from being widened as a negative
// number.
Token Literal(char c) { return Token{false, static_cast<std::uint8_t>(c)}; }
Token Reference(std::uint16_t word) { return Token{true, word}; }

// Tokens go out in groups of up to 8, each group led by a flag byte. For example 'x' and the
// reference 0x0001 give the data 02 78 01 00; that is 4 bytes, so the header is 0xB003 and the
// chunk reads 03 B0 02 78 01 00. Nothing checks that the references make sense, which lets the
// tests build damaged chunks.
Bytes CompressedChunk(const std::vector<Token>& tokens) {
    Bytes data;
    for (std::size_t group = 0; group < tokens.size(); group += 8) {
        // An index is kept, not a pointer, because the pushes below may move the vector's storage.
        const std::size_t flagsAt = data.size();
        data.push_back(0);
        for (std::size_t i = group; i < tokens.size() && i < group + 8; ++i) {
            if (tokens[i].reference) {
                // The group's first token has the lowest bit, and a set bit marks a reference.
                // Literals leave their bit at 0.
                data[flagsAt] = static_cast<std::uint8_t>(data[flagsAt] | (1u << (i - group)));
                AppendLe16(data, tokens[i].value);
            } else {
                data.push_back(static_cast<std::uint8_t>(tokens[i].value));
            }
        }
    }
    Bytes chunk;
    // The low 12 bits hold the data length less one, the next three the signature 3, and the top
    // bit says the chunk is compressed. The data must therefore be 1 to 4096 bytes long; with no
    // tokens the subtraction would wrap and spoil the upper bits.
    AppendLe16(chunk, static_cast<std::uint16_t>(0xB000 | (data.size() - 1)));
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

Bytes UncompressedChunk(const Bytes& data) {
    Bytes chunk;
    // The same header with the top bit clear. A full chunk of 4096 bytes gets 0x3FFF, and empty
    // data is not allowed here either.
    AppendLe16(chunk, static_cast<std::uint16_t>(0x3000 | (data.size() - 1)));
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

// The length must not exceed the size of the bytes, as the end iterator is not checked.
std::string Text(const Bytes& bytes, std::size_t length) {
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(Lznt1, DecodesThePublishedExample) {
    // The worked example of Microsoft's LZNT1 description: one 59-byte compressed chunk whose
    // references overlap their own output, decoding to a 142-byte string with its final NUL.
    const Bytes unit = {0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47,
                        0x01, 0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20,
                        0x05, 0x24, 0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09,
                        0x16, 0x01, 0x48, 0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00};
    const std::string expected =
        "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# D E F# G F# E D E "
        "A F# F# G A A G F# E D D E F# E D D";
    // Filled with 0xAA so that a byte the decoder should have zeroed but left alone shows up in
    // the comparison.
    Bytes output(8192, 0xAA);
    const Lznt1Outcome outcome = DecodeLznt1Unit(unit, output);
    ASSERT_TRUE(outcome.ok()) << outcome.ToError().context;
    // The count includes the final NUL, so the text compared next is 141 characters long and the
    // zeros start at index 141.
    EXPECT_EQ(outcome.produced, 142u);
    EXPECT_EQ(Text(output, 141), expected);
    EXPECT_EQ(Bytes(output.begin() + 141, output.end()), Bytes(8192 - 141, 0)) << "the rest of the unit is zeros";
}

TEST(Lznt1, SplitsReferencesByThePositionInTheChunk) {
    // 0x8000 after 16 bytes: 4 displacement bits, so displacement 9 and length 3.
    // 0x8000 after 17 bytes: 5 displacement bits, so displacement 17 and length 3.
    const std::string sixteen = "ABCDEFGHIJKLMNOP";
    std::vector<Token> tokens;
    for (char c : sixteen) tokens.push_back(Literal(c));
    // Displacement 9 from position 16 leads to index 7, so the copy is "HIJ". Splitting the word
    // with 5 displacement bits would point 17 back, before the start of the chunk.
    tokens.push_back(Reference(0x8000));
    Bytes output(4096);
    ASSERT_TRUE(DecodeLznt1Unit(CompressedChunk(tokens), output).ok());
    EXPECT_EQ(Text(output, 19), sixteen + "HIJ");

    // One more literal in front of the same reference moves it to position 17. Now it reaches back
    // 17 bytes to index 0 and copies "ABC", giving 20 bytes in all.
    tokens.insert(tokens.begin() + 16, Literal('Q'));
    ASSERT_TRUE(DecodeLznt1Unit(CompressedChunk(tokens), output).ok());
    EXPECT_EQ(Text(output, 20), sixteen + "QABC");
}

TEST(Lznt1, PlacesEachChunkAtItsOwnFourKilobytes) {
    // An uncompressed 4 KiB chunk, a compressed chunk of 5 bytes, an uncompressed tail of 3
    // bytes: the second and third start at 4096 and 8192, zeros fill the gaps.
    Bytes first(4096);
    // The product is cut to a byte, which gives a pattern that changes at each step, so a chunk
    // placed a few bytes off would not compare equal.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7);
    Bytes unit = UncompressedChunk(first);
    const Bytes second = CompressedChunk({Literal('x'), Reference(0x0001)});  // "x" then "xxxx"
    unit.insert(unit.end(), second.begin(), second.end());
    const Bytes third = UncompressedChunk({'e', 'n', 'd'});
    unit.insert(unit.end(), third.begin(), third.end());
    // A header word of zero ends the unit.
    AppendLe16(unit, 0);
    unit.push_back(0x55);  // slack after the end marker is not read

    Bytes output(16384, 0xAA);
    const Lznt1Outcome outcome = DecodeLznt1Unit(unit, output);
    ASSERT_TRUE(outcome.ok()) << outcome.ToError().context;
    // The count runs from the start of the unit to the end of the last chunk's output, gaps
    // included: 8192 + 3, not the 4096 + 5 + 3 bytes the chunks hold themselves.
    EXPECT_EQ(outcome.produced, 8195u);
    Bytes expected(16384, 0);
    std::copy(first.begin(), first.end(), expected.begin());
    for (std::size_t i = 4096; i < 4101; ++i) expected[i] = 'x';
    expected[8192] = 'e', expected[8193] = 'n', expected[8194] = 'd';
    EXPECT_EQ(output, expected);
}

// These ways of running out of input or room are normal ends, not faults. Data in clusters is
// seldom as long as the clusters, so the decoder has to stop quietly at a missing header.
TEST(Lznt1, EndsWhereTheDataOrTheUnitEnds) {
    struct Case {
        const char* what;
        Bytes unit;
        std::size_t outputSize, produced;
    };
    const Bytes chunk = CompressedChunk({Literal('a'), Literal('b')});
    Bytes twoChunks = UncompressedChunk(Bytes(4096, 'u'));
    twoChunks.insert(twoChunks.end(), chunk.begin(), chunk.end());
    // A header needs two bytes, so a single one left over ends the unit like no bytes at all.
    Bytes oneByteLeft = chunk;
    oneByteLeft.push_back(0x12);
    const std::vector<Case> cases = {
        {"empty data", {}, 4096, 0},
        {"an end marker first", {0, 0, 0x38, 0xb0}, 4096, 0},
        {"the data ends after a chunk, no end marker", chunk, 4096, 2},
        {"one byte where a header would start", oneByteLeft, 4096, 2},
        {"the output is full: the second chunk is not read", twoChunks, 4096, 4096},
    };
    for (const Case& c : cases) {
        Bytes output(c.outputSize, 0xAA);
        const Lznt1Outcome outcome = DecodeLznt1Unit(c.unit, output);
        EXPECT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.produced, c.produced) << c.what;
    }
}

TEST(Lznt1, RefusesDamagedUnitsWithTheFaultAndWhereItLies) {
    // A reference that passes the chunk's 4 KiB: "a", 18 more, 2050 more (5-bit displacement
    // from 17 bytes on), then 18 at a time (12-bit displacement from 2049 on) until the last
    // one would end at 4103.
    std::vector<Token> longChunk = {Literal('a'), Reference(0x000F), Reference(0x07FF)};
    // The output grows 1, 19, 2069, and 113 references of 18 bytes would bring it to 4103; the
    // last starts at 4085 and crosses 4096. It is token 116, so it lies at input offset 246: 2
    // header bytes, 15 flag bytes, 1 literal and 114 earlier references of 2 bytes.
    for (int i = 0; i < 113; ++i) longChunk.push_back(Reference(0x000F));
    Bytes torn = CompressedChunk({Literal('a'), Literal('b'), Literal('c')});
    // The header still promises 4 bytes, the flags and three literals, but only 3 are left. The
    // fault is the chunk's, so its offset is that of the header, 0.
    torn.pop_back();
    Bytes tornReference = CompressedChunk({Literal('a'), Reference(0x0000)});
    tornReference.pop_back();
    // Without this the chunk as a whole would run past the data and the fault would be reported at
    // 0, as for the torn unit above. With the length lowered from 4 to 3, the decoder gets as far
    // as the reference at offset 4 and finds half of it.
    tornReference[0] = static_cast<std::uint8_t>(tornReference[0] - 1);  // the header matches the shorter data
    const Bytes shortUncompressed = UncompressedChunk(Bytes(4096, 'u'));

    struct Case {
        const char* what;
        Bytes unit;
        std::size_t outputSize;
        Lznt1Fault fault;
        // Where the fault is reported: at the chunk's header if the header or the chunk's extent
        // is wrong, at the token if a token is. In the case of three literals for a 2-byte output,
        // the third literal lies after 2 header bytes, 1 flag byte and 2 literals, at 5.
        std::size_t inputOffset;
    };
    const std::vector<Case> cases = {
        {"torn unit: the chunk runs past the data", torn, 4096, Lznt1Fault::TruncatedInput, 0},
        {"torn reference: one byte of its word", tornReference, 4096, Lznt1Fault::TruncatedInput, 4},
        {"signature 0 in a compressed header", {0x02, 0x80, 0x00, 'a', 'b'}, 4096, Lznt1Fault::BadChunkHeader, 0},
        {"signature 7 in an uncompressed header", {0x01, 0x70, 'a', 'b'}, 4096, Lznt1Fault::BadChunkHeader, 0},
        {"a reference before any output", CompressedChunk({Reference(0x0000)}), 4096, Lznt1Fault::ReferenceBeforeStart,
         3},
        {"a reference two bytes back after one", CompressedChunk({Literal('a'), Reference(0x1000)}), 4096,
         Lznt1Fault::ReferenceBeforeStart, 4},
        {"a reference past the chunk's 4 KiB", CompressedChunk(longChunk), 65536, Lznt1Fault::OutputOverflow, 246},
        {"a reference past the unit's end", CompressedChunk({Literal('a'), Reference(0x000F)}), 10,
         Lznt1Fault::OutputOverflow, 4},
        {"literals past the unit's end", CompressedChunk({Literal('a'), Literal('b'), Literal('c')}), 2,
         Lznt1Fault::OutputOverflow, 5},
        {"an uncompressed chunk longer than the unit", shortUncompressed, 100, Lznt1Fault::OutputOverflow, 0},
    };
    for (const Case& c : cases) {
        Bytes output(c.outputSize, 0xAA);
        const Lznt1Outcome outcome = DecodeLznt1Unit(c.unit, output);
        EXPECT_EQ(outcome.fault, c.fault) << c.what;
        EXPECT_EQ(outcome.inputOffset, c.inputOffset) << c.what;
        // The faults differ in kind and place, but callers get one error code for them.
        EXPECT_EQ(outcome.ToError().code, EUCLEAN) << c.what;
        // Holds also where valid tokens came before the fault: the 'a' decoded ahead of a bad
        // reference is wiped again.
        EXPECT_EQ(output, Bytes(c.outputSize, 0)) << c.what << ": nothing of a damaged chunk is left";
    }
}

TEST(Lznt1, KeepsTheChunksBeforeADamagedOne) {
    Bytes unit = UncompressedChunk(Bytes(4096, 'u'));
    // The bytes 01 00 make the header word 0x0001. It is not zero, so it is no end marker, and it
    // is refused for its signature.
    unit.push_back(0x01);
    unit.push_back(0x00);  // signature 0
    Bytes output(8192, 0xAA);
    const Lznt1Outcome outcome = DecodeLznt1Unit(unit, output);
    EXPECT_EQ(outcome.fault, Lznt1Fault::BadChunkHeader);
    EXPECT_EQ(outcome.produced, 4096u);
    // The second header follows the first chunk's 2 header bytes and 4096 data bytes.
    EXPECT_EQ(outcome.inputOffset, 4098u);
    EXPECT_EQ(output[4095], 'u');
    EXPECT_EQ(output[4096], 0);
}

TEST(CompressionUnits, ClustersPerUnitOnlyUpTo64KiB) {
    // A unit is 2 to the power of the shift in clusters: shift 4 gives 16 clusters, which is
    // exactly 64 KiB at 4096 bytes each.
    EXPECT_EQ(CompressionUnitClusters(4, 4096).value(), 16u);
    EXPECT_EQ(CompressionUnitClusters(4, 512).value(), 16u);
    EXPECT_EQ(CompressionUnitClusters(1, 4096).value(), 2u);
    // Refused are shift 0, units over 64 KiB (shift 5 at 4096 bytes is 128 KiB), shifts too large
    // to work out, and a cluster size of zero.
    for (auto [shift, clusterSize] : std::vector<std::pair<std::uint8_t, std::uint64_t>>{
             {0, 4096}, {5, 4096}, {4, 8192}, {4, 65536}, {31, 512}, {255, 512}, {4, 0}})
        EXPECT_FALSE(CompressionUnitClusters(shift, clusterSize).ok()) << int{shift} << " " << clusterSize;
}

PlacedRun Data(std::uint64_t vcn, std::int64_t cluster, std::uint32_t length) {
    return PlacedRun{vcn, DataRun{cluster, length, false}};
}
// The cluster 0 is only a filler; the sparse flag is what makes the run a hole.
PlacedRun Hole(std::uint64_t vcn, std::uint32_t length) { return PlacedRun{vcn, DataRun{0, length, true}}; }

struct WalkedUnit {
    std::uint64_t firstVcn;
    UnitStorage storage;
    std::vector<std::pair<std::int64_t, std::uint32_t>> extents;
    bool operator==(const WalkedUnit&) const = default;
};

// Units are 16 clusters here. The cluster count decides how many come out, rounded up: 10 clusters
// give one unit and 20 give two.
std::vector<WalkedUnit> Walk(const std::vector<PlacedRun>& runs, std::uint64_t clusterCount) {
    CompressionUnitWalker walker(runs, 16, clusterCount);
    std::vector<WalkedUnit> units;
    while (const CompressionUnit* unit = walker.Next()) {
        // The unit is copied out before the next call to Next(), so the result does not rest on
        // what the walker does with it afterwards.
        WalkedUnit walked{unit->firstVcn, unit->storage, {}};
        std::uint32_t clusters = 0;
        for (const ClusterExtent& extent : unit->dataExtents) {
            walked.extents.emplace_back(extent.firstCluster, extent.length);
            clusters += extent.length;
        }
        // The unit's own total has to agree with its extents, in each case of the table.
        EXPECT_EQ(clusters, unit->dataClusters);
        units.push_back(walked);
    }
    return units;
}

// Sixteen data clusters make a raw unit, data followed by a hole a compressed one, and holes
// throughout a unit of zeros. A hole before data is malformed, and a unit the runs do not fully
// cover is unmapped. Runs need not stop at unit borders: 18 clusters from 431 fill the first unit
// with 431-446 and leave 447 and 448 to the second. In the overlap case the second run starts at
// VCN 5, but VCNs 5-9 are taken, so it adds only clusters 505-510.
TEST(CompressionUnits, TellsHowEachUnitIsStored) {
    using S = UnitStorage;
    struct Case {
        const char* what;
        std::vector<PlacedRun> runs;
        std::uint64_t clusterCount;
        std::vector<WalkedUnit> units;
    };
    const std::vector<Case> cases = {
        {"raw", {Data(0, 100, 16)}, 16, {{0, S::Raw, {{100, 16}}}}},
        {"compressed", {Data(0, 100, 5), Hole(5, 11)}, 10, {{0, S::Compressed, {{100, 5}}}}},
        {"compressed over two runs and two records' pieces",
         {Data(0, 100, 3), Data(3, 200, 2), Hole(5, 11)},
         16,
         {{0, S::Compressed, {{100, 3}, {200, 2}}}}},
        {"zeros", {Hole(0, 48)}, 48, {{0, S::Zeros, {}}, {16, S::Zeros, {}}, {32, S::Zeros, {}}}},
        {"one run across a raw unit and a compressed one (as ntfs-3g writes them)",
         {Data(0, 431, 18), Hole(18, 30)},
         48,
         {{0, S::Raw, {{431, 16}}}, {16, S::Compressed, {{447, 2}}}, {32, S::Zeros, {}}}},
        {"adjacent runs join into one extent",
         {Data(0, 100, 2), Data(2, 102, 3), Hole(5, 11)},
         16,
         {{0, S::Compressed, {{100, 5}}}}},
        {"a hole before data", {Hole(0, 4), Data(4, 100, 12)}, 16, {{0, S::Malformed, {{100, 12}}}}},
        {"the runs end inside the unit", {Data(0, 100, 5)}, 16, {{0, S::Unmapped, {{100, 5}}}}},
        {"a gap between two pieces",
         {Data(0, 100, 16), Data(32, 300, 16)},
         48,
         {{0, S::Raw, {{100, 16}}}, {16, S::Unmapped, {}}, {32, S::Raw, {{300, 16}}}}},
        {"no runs at all", {}, 20, {{0, S::Unmapped, {}}, {16, S::Unmapped, {}}}},
        {"the same run repeated adds nothing",
         {Data(0, 100, 16), Data(0, 100, 16), Data(0, 100, 16)},
         16,
         {{0, S::Raw, {{100, 16}}}}},
        {"an overlapping run adds only its new clusters",
         {Data(0, 100, 10), Data(5, 500, 11)},
         16,
         {{0, S::Raw, {{100, 10}, {505, 6}}}}},
        {"clusters past the 64-bit end", {Data(0, INT64_MAX - 2, 16)}, 16, {{0, S::Malformed, {}}}},
        {"a negative cluster", {Data(0, -5, 16)}, 16, {{0, S::Malformed, {}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Walk(c.runs, c.clusterCount), c.units) << c.what;
}

TEST(CompressionUnits, PlacesARunListAtItsLowestVcn) {
    // 0x21: a 1-byte length and a 2-byte offset; 0x01: a hole of 1-byte length.
    const Bytes runList = {0x21, 0x05, 0x00, 0x01, 0x01, 0x0B, 0x00};
    std::vector<PlacedRun> runs;
    // The first run is 5 clusters long at offset 0x0100, cluster 256; the hole of 11 follows at
    // VCN 32 + 5 = 37.
    EXPECT_TRUE(AppendPlacedRuns(runList, 32, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].firstVcn, 32u);
    EXPECT_EQ(runs[0].run.firstCluster, 256);
    EXPECT_EQ(runs[1].firstVcn, 37u);
    EXPECT_TRUE(runs[1].run.sparse);

    // The function appends to the list, so the runs of the first call have to go.
    runs.clear();
    // The header 0x21 asks for 3 more bytes and only 2 follow.
    EXPECT_FALSE(AppendPlacedRuns(Bytes{0x21, 0x05, 0x00}, 0, runs)) << "a run list cut inside a run";
    // Starting at UINT64_MAX - 3, a run of 5 clusters would wrap the VCN round to small numbers.
    EXPECT_FALSE(AppendPlacedRuns(runList, UINT64_MAX - 3, runs)) << "VCNs past the 64-bit end";
}

}  // namespace
}  // namespace kestrova
