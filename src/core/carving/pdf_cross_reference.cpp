/*
 * Scans a PDF's bytes once as they stream by, and later answers whether an offset is the start of
 * a cross-reference section that holds. Outside a table the scan reacts to the last letter of a
 * word and looks backwards for the rest; inside one, a small state machine takes the bytes one by
 * one. Entries for objects before their table are checked at once, while the others wait until a
 * section is asked about. Pieces must come in file order, since objects and sections are found by
 * binary search on their offsets.
 */
#include "carving/pdf_cross_reference.h"

#include <algorithm>
#include <string_view>

namespace kestrova {

namespace {

// Enough for the longest header with single spaces, split anywhere between two pieces: a white
// byte, ten digits, a space, ten digits, a space and "obj" make 26 bytes.
constexpr std::size_t kRecentBytes = 32;
// A cross-reference stream names its type within its dictionary, just after its header.
constexpr std::uint64_t kMaxDictionaryReach = 1024;
// Ten digits hold UINT32_MAX (4294967295), and a number of that length is far from overflowing 64
// bits.
constexpr int kMaxDigits = 10;

// Takes an int so that the -1 of Before counts as neither white nor digit and stops the backward
// loops.
bool IsWhite(int byte) {
    return byte == 0 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}
bool IsDigit(int byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

void PdfCrossReference::Add(ByteView piece, std::uint64_t at) {
    const std::uint8_t* data = piece.data();
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (inTable_) {
            // The byte that ends a table is used up here; the search for words resumes with the
            // next one.
            inTable_ = TableByte(data[i]);
            continue;
        }
        if (data[i] == 'j') NoteObjectHeader(piece, i, at);
        if (data[i] == 'f') NoteKeyword(piece, i, at);
    }
    // Done after the scan, because Before needs recent_ to end exactly where the current piece
    // begins. Short pieces add up, so a word may span several of them.
    recent_.append(reinterpret_cast<const char*>(data) + piece.size() - std::min(piece.size(), kRecentBytes),
                   std::min(piece.size(), kRecentBytes));
    if (recent_.size() > kRecentBytes) recent_.erase(0, recent_.size() - kRecentBytes);
}

int PdfCrossReference::Before(ByteView piece, std::size_t index, std::size_t back) const {
    if (back <= index) return piece.data()[index - back];
    // With index 1 and back 3 the byte lies 2 before the piece: the second last of recent_.
    const std::size_t fromRecent = back - index;
    if (fromRecent > recent_.size()) return -1;
    return static_cast<unsigned char>(recent_[recent_.size() - fromRecent]);
}

// "N G obj" ending at piece[index], after white space: the object N's header starts at N.
void PdfCrossReference::NoteObjectHeader(ByteView piece, std::size_t index, std::uint64_t at) {
    if (Before(piece, index, 1) != 'b' || Before(piece, index, 2) != 'o') return;
    std::size_t back = 3;
    // Reads a number from its last digit to its first: "12" gives 2, then 2 + 1 * 10. It leaves
    // back on the byte before the number, where white space must follow for the header to count.
    const auto number = [&](std::uint64_t& value) {
        if (!IsWhite(Before(piece, index, back))) return false;
        while (IsWhite(Before(piece, index, back))) ++back;
        std::uint64_t scale = 1;
        value = 0;
        int digits = 0;
        for (int byte = Before(piece, index, back); IsDigit(byte); byte = Before(piece, index, ++back)) {
            if (++digits > kMaxDigits) return false;
            value += static_cast<std::uint64_t>(byte - '0') * scale;
            scale *= 10;
        }
        return digits > 0;
    };
    std::uint64_t generation = 0;
    std::uint64_t objectNumber = 0;
    if (!number(generation) || !number(objectNumber) || !IsWhite(Before(piece, index, back))) return;
    if (objects_.size() >= kMaxObjects || generation > UINT32_MAX || objectNumber > UINT32_MAX) return;
    // For "12 0 obj" back stops at 8, the white byte before the 1, so the header starts 7 bytes
    // before the 'j'.
    const std::uint64_t offset = at + index - (back - 1);
    objects_.push_back(
        Object{offset, static_cast<std::uint32_t>(objectNumber), static_cast<std::uint32_t>(generation), false});
}

// "xref" at a line's start opens a table; "/XRef" marks the object just opened as a stream of them.
void PdfCrossReference::NoteKeyword(ByteView piece, std::size_t index, std::uint64_t at) {
    if (Before(piece, index, 1) != 'e') return;
    if (Before(piece, index, 2) == 'R' && Before(piece, index, 3) == 'X' && Before(piece, index, 4) == '/') {
        if (!objects_.empty() && at + index - objects_.back().offset < kMaxDictionaryReach)
            objects_.back().crossReferenceStream = true;
        return;
    }
    // The white byte required in front keeps the end of "startxref" from opening a table.
    if (Before(piece, index, 2) != 'r' || Before(piece, index, 3) != 'x' || !IsWhite(Before(piece, index, 4))) return;
    sections_.push_back(Section{at + index - 3, 0, false});
    inTable_ = true;
    expect_ = Expect::First;
    token_ = 0;
    digits_ = 0;
    word_.clear();
}

bool PdfCrossReference::TableByte(std::uint8_t byte) {
    if (IsDigit(byte)) {
        if (!word_.empty() || ++digits_ > kMaxDigits) return TableWord(0);
        token_ = token_ * 10 + (byte - '0');
        return true;
    }
    // The first byte that is no digit closes a number and is then handled itself, as white space
    // or a letter.
    if (digits_ > 0) {
        const std::uint64_t value = token_;
        token_ = 0;
        digits_ = 0;
        if (!TableNumber(value)) return false;
    }
    if (IsWhite(byte)) return word_.empty() || TableWord(0);
    return TableWord(byte);
}

bool PdfCrossReference::TableNumber(std::uint64_t value) {
    switch (expect_) {
        case Expect::First:
            first_ = value;
            expect_ = Expect::Count;
            return true;
        case Expect::Count:
            count_ = value;
            index_ = 0;
            // An empty subsection such as "0 0" has no entries, so the next number starts another
            // subsection.
            expect_ = count_ > 0 ? Expect::Offset : Expect::First;
            return true;
        case Expect::Offset:
            entryOffset_ = value;
            expect_ = Expect::Generation;
            return true;
        case Expect::Generation:
            entryGeneration_ = value;
            expect_ = Expect::Kind;
            return true;
        case Expect::Kind:
            break;
    }
    sections_.back().broken = true;
    return false;
}

// A letter of the table: an entry's kind ('n' in use, 'f' free), or the "trailer" that ends
// it; 0 stands for a byte that is neither, which breaks the table.
bool PdfCrossReference::TableWord(std::uint8_t letter) {
    if (expect_ == Expect::Kind && (letter == 'n' || letter == 'f')) {
        // The entry is added before index_ moves on, as its object number is first_ + index_:
        // under "5 2" the entries are objects 5 and 6. A free entry only uses up its number.
        if (letter == 'n') AddEntry();
        expect_ = ++index_ < count_ ? Expect::Offset : Expect::First;
        return true;
    }
    static constexpr std::string_view kTrailer = "trailer";
    if (expect_ == Expect::First && letter != 0 && word_.size() < kTrailer.size() &&
        kTrailer[word_.size()] == static_cast<char>(letter)) {
        word_.push_back(static_cast<char>(letter));
        return word_.size() < kTrailer.size();  // the whole word ends the table, and it holds
    }
    sections_.back().broken = true;
    return false;
}

void PdfCrossReference::AddEntry() {
    Section& section = sections_.back();
    const std::size_t sectionIndex = sections_.size() - 1;
    // entries_ runs over the tables together, not per section. A section broken here is still read
    // on, but the mark is never cleared.
    if (++entries_ > kMaxObjects || entryOffset_ == 0 || first_ + index_ > UINT32_MAX ||
        entryGeneration_ > UINT32_MAX) {
        section.broken = true;
        return;
    }
    const Entry entry{entryOffset_, static_cast<std::uint32_t>(first_ + index_),
                      static_cast<std::uint32_t>(entryGeneration_), sectionIndex};
    // Headers before the table have already passed, so a missing object is final.
    if (entry.offset < section.start) {
        const Object* object = ObjectAt(entry.offset);
        if (object == nullptr || object->number != entry.number || object->generation != entry.generation)
            section.broken = true;
        return;
    }
    // An object after the table (a linearized file's first page): checked once it has passed.
    ++section.pending;
    pending_.push_back(entry);
    pendingSorted_ = false;
}

const PdfCrossReference::Object* PdfCrossReference::ObjectAt(std::uint64_t offset) const {
    const auto found = std::lower_bound(objects_.begin(), objects_.end(), offset,
                                        [](const Object& object, std::uint64_t at) { return object.offset < at; });
    return found != objects_.end() && found->offset == offset ? &*found : nullptr;
}

void PdfCrossReference::ResolvePending(std::uint64_t end) {
    if (!pendingSorted_) {
        // Only the part not yet checked is sorted, so entries may be appended between calls.
        std::sort(pending_.begin() + static_cast<std::ptrdiff_t>(resolved_), pending_.end(),
                  [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
        pendingSorted_ = true;
    }
    // An end beyond the bytes given would judge entries before their objects arrive and break the
    // section for good.
    for (; resolved_ < pending_.size() && pending_[resolved_].offset < end; ++resolved_) {
        const Entry& entry = pending_[resolved_];
        const Object* object = ObjectAt(entry.offset);
        Section& section = sections_[entry.section];
        --section.pending;
        if (object == nullptr || object->number != entry.number || object->generation != entry.generation)
            section.broken = true;
    }
    // Checked entries are dropped once they are more than half, such as 6 of 10, which keeps the
    // moving of the rest rare.
    if (resolved_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(resolved_));
        resolved_ = 0;
    }
}

bool PdfCrossReference::SectionHolds(std::uint64_t offset, std::uint64_t end) {
    ResolvePending(end);
    const auto section = std::lower_bound(sections_.begin(), sections_.end(), offset,
                                          [](const Section& s, std::uint64_t at) { return s.start < at; });
    // A table still being read does not hold yet, as later entries may break it; only the last
    // section can be in that state.
    if (section != sections_.end() && section->start == offset)
        return !section->broken && section->pending == 0 && !(inTable_ && &*section == &sections_.back());
    const Object* object = ObjectAt(offset);
    return object != nullptr && object->crossReferenceStream;
}

}  // namespace kestrova
