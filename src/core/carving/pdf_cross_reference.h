// A PDF's cross-reference structure as its bytes pass, counted from its own "%PDF-": where each
// object header ("N G obj") lies, and each cross-reference table with its in-use entries. A
// "startxref" names this file's end only when it lands on a section of this file that holds:
// a table each of whose entries lands on the header of the object it names, or an object that
// is a cross-reference stream. Bytes of another file that follow (a whole PDF after a fragment
// of one) count their offsets from another start and land nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kestrova {

class PdfCrossReference {
public:
    // The most object headers and table entries kept; a file with more never checks.
    static constexpr std::size_t kMaxObjects = std::size_t{1} << 21;

    // The file's next bytes, from file offset at on, in order.
    void Add(ByteView piece, std::uint64_t at);
    // Whether a section starting at offset holds, the file's bytes before end having passed.
    bool SectionHolds(std::uint64_t offset, std::uint64_t end);

private:
    struct Object {
        std::uint64_t offset = 0;
        std::uint32_t number = 0;
        std::uint32_t generation = 0;
        bool crossReferenceStream = false;
    };
    struct Section {
        std::uint64_t start = 0;
        std::size_t pending = 0;  // entries naming objects after the table, not yet passed
        bool broken = false;
    };
    struct Entry {
        std::uint64_t offset = 0;
        std::uint32_t number = 0;
        std::uint32_t generation = 0;
        std::size_t section = 0;
    };
    enum class Expect : std::uint8_t { First, Count, Offset, Generation, Kind };

    // The byte back bytes before piece[index], from this piece or the bytes before it; -1 when
    // it is not kept.
    int Before(ByteView piece, std::size_t index, std::size_t back) const;
    void NoteObjectHeader(ByteView piece, std::size_t index, std::uint64_t at);
    void NoteKeyword(ByteView piece, std::size_t index, std::uint64_t at);
    // One byte of a table; false once the table has ended (its trailer, or a byte no table has).
    bool TableByte(std::uint8_t byte);
    bool TableNumber(std::uint64_t value);
    bool TableWord(std::uint8_t letter);
    void AddEntry();
    const Object* ObjectAt(std::uint64_t offset) const;
    void ResolvePending(std::uint64_t end);

    std::vector<Object> objects_;  // in the order of their offsets
    std::vector<Section> sections_;
    std::vector<Entry> pending_;
    std::size_t resolved_ = 0;  // pending_ before this index is checked
    bool pendingSorted_ = true;
    std::size_t entries_ = 0;
    std::string recent_;  // the last bytes before the current piece, for the words that end in it

    bool inTable_ = false;
    Expect expect_ = Expect::First;
    std::uint64_t token_ = 0;
    int digits_ = 0;
    std::string word_;
    std::uint64_t first_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t index_ = 0;
    std::uint64_t entryOffset_ = 0;
    std::uint64_t entryGeneration_ = 0;
};

}  // namespace kestrova
