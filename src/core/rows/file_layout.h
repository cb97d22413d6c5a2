// Where a listed file's bytes lie, in file order: what a reader gives from a row's locator and
// what the one restore engine (layout_copier.h) copies, whatever the file system. A layout
// says nothing about whether its bytes are still the file's; the reader checked the row's entry
// before it made one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "rows/restore_shortfall.h"

namespace kestrova {

enum class ExtentKind : std::uint8_t {
    Data,     // length bytes stored on the volume from `offset` on
    Hole,     // a sparse file's hole: no clusters, reads as zeros
    Zeros,    // bytes the file system says read as zeros (past the valid data length)
    Literal,  // bytes the layout holds itself, from `offset` in FileLayout::literal (a resident value)
    Unit,     // one unit stored in pieces (an NTFS compression unit): decoded, or joined when stored raw
};

struct LayoutExtent {
    ExtentKind kind = ExtentKind::Data;
    bool decode = false;           // Unit: the stored bytes go through the layout's decoder
    std::uint64_t length = 0;      // the bytes of the file this extent gives
    std::uint64_t offset = 0;      // Data: volume byte offset; Literal: offset in FileLayout::literal
    std::uint32_t firstPiece = 0;  // Unit: its stored bytes, pieces [firstPiece, firstPiece + pieceCount)
    std::uint32_t pieceCount = 0;
};

// Bytes on the volume: length of them from offset on.
struct VolumeSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Turns a unit's stored bytes into its file bytes; false when they do not decode.
using UnitDecoder = bool (*)(ByteView stored, std::span<std::uint8_t> decoded);

// A volume offset no file's byte can lie at: a run whose clusters lie before the volume or past
// 2^63. The copier reports it as a position it can't reach and writes zeros in its place.
inline constexpr std::uint64_t kNoVolumeOffset = UINT64_MAX;

struct FileLayout {
    std::vector<LayoutExtent> extents;  // from the file's first byte on, without gaps
    std::vector<VolumeSpan> pieces;     // the stored bytes of Unit extents
    std::vector<std::uint8_t> literal;  // the bytes of Literal extents
    UnitDecoder decoder = nullptr;
    std::uint64_t realSize = 0;
    // Bytes of the file from here on read as zeros whatever their clusters hold (NTFS's
    // initialized size, exFAT's valid data length).
    std::uint64_t validSize = UINT64_MAX;
    // Why the extents end before realSize, when they do: the file can be given only so far.
    RestoreShortfall shortfall = RestoreShortfall::None;
    std::uint64_t where = 0;  // the record or entry the layout was made from, for problems

    void AddData(std::uint64_t volumeOffset, std::uint64_t length) {
        extents.push_back({ExtentKind::Data, false, length, volumeOffset, 0, 0});
    }
    void AddHole(std::uint64_t length) { extents.push_back({ExtentKind::Hole, false, length, 0, 0, 0}); }
    void AddZeros(std::uint64_t length) { extents.push_back({ExtentKind::Zeros, false, length, 0, 0, 0}); }
    void AddLiteral(ByteView bytes) {
        extents.push_back({ExtentKind::Literal, false, bytes.size(), literal.size(), 0, 0});
        literal.insert(literal.end(), bytes.data(), bytes.data() + bytes.size());
    }
    // A unit of length file bytes whose stored bytes are the given pieces, in order.
    void AddUnit(std::uint64_t length, bool decodeIt, std::span<const VolumeSpan> stored) {
        extents.push_back({ExtentKind::Unit, decodeIt, length, 0, static_cast<std::uint32_t>(pieces.size()),
                           static_cast<std::uint32_t>(stored.size())});
        pieces.insert(pieces.end(), stored.begin(), stored.end());
    }
    // A file whose entry claims more than bytes, all the volume can hold from its start, is given
    // only that far: the extents are cut there, realSize stays as claimed, and the shortfall
    // says why the rest is missing. Not for layouts with units (they can't be cut).
    void BoundTo(std::uint64_t bytes) {
        if (realSize <= bytes) return;
        std::uint64_t kept = 0;
        std::size_t count = 0;
        for (; count < extents.size() && kept < bytes; ++count) {
            extents[count].length = std::min(extents[count].length, bytes - kept);
            kept += extents[count].length;
        }
        extents.resize(count);
        shortfall = RestoreShortfall::LargerThanVolume;
    }
    // The bytes of the file the extents give.
    std::uint64_t Length() const {
        std::uint64_t length = 0;
        for (const LayoutExtent& extent : extents) length += extent.length;
        return length;
    }
};

}  // namespace kestrova
