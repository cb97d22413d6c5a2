// PDF: "%PDF-" at the start; the file ends after its last "%%EOF" and that line's end. Each
// "%%EOF" follows "startxref" and the offset of its cross-reference section, counted from the
// file's own "%PDF-": an end only where that section holds (pdf_cross_reference.h), so neither
// the word inside a stream nor the end of another PDF that follows a fragment of this one ends
// it. After each end the bytes that follow say whether an incremental update (or the rest of a
// linearized file) goes on: an object or a cross-reference table near them, or the file has
// ended. An update's trailer names the section before it (/Prev): an update naming another is
// not this file's, which then ends at the "%%EOF" before it.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "carving/pdf_cross_reference.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::string_view kEof = "%%EOF";
// What follows a "%%EOF" is looked at this far for an update's first object or table.
constexpr std::uint64_t kLookAhead = 64;
// Bytes without a "%%EOF" after which the candidate is given up (or ends at the last one).
constexpr std::uint64_t kMaxStretch = std::uint64_t{1} << 30;
// The bytes before a "%%EOF" kept for its "startxref" and its trailer's /Prev.
constexpr std::size_t kKeptTail = 1024;

// The number after the last key in text (digits after white space); none without one.
std::optional<std::uint64_t> NumberAfter(std::string_view text, std::string_view key) {
    const std::size_t at = text.rfind(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return value;
}

class PdfCandidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return "PDF"; }
    CarveState Finish() override { return lastEnd_ != 0 ? EndWith(lastEnd_) : CarveState::Failed; }
    bool HasProvenEnd() const override { return lastEnd_ != 0; }

private:
    enum class State : std::uint8_t { Body, LineEnd, LookAhead };

    Step Begin() override {
        state_ = State::Body;
        return Scan();
    }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Body: {
                if (tooLong_) return lastEnd_ != 0 ? EndAt(lastEnd_) : Fail();
                const std::string_view tail(tail_);
                const std::optional<std::uint64_t> startxref = NumberAfter(tail, "startxref");
                // "%%EOF" without a section of this file before it: the word within the file's
                // data, or the end of another file.
                if (!startxref || !crossReference_.SectionHolds(*startxref, position())) {
                    matched_ = 0;
                    return Scan();
                }
                // An update that names another section before it is not this file's.
                const std::optional<std::uint64_t> previous = NumberAfter(tail, "/Prev");
                const bool foreignPrevious = previous && ((lastStartxref_ && *previous != *lastStartxref_) ||
                                                          !crossReference_.SectionHolds(*previous, position()));
                if (lastEnd_ != 0 && foreignPrevious) return EndAt(lastEnd_);
                if (foreignPrevious) {
                    matched_ = 0;
                    return Scan();
                }
                pendingStartxref_ = startxref;
                tail_.clear();
                state_ = State::LineEnd;
                lineEndSeen_ = 0;
                return Scan();
            }
            case State::LineEnd:
                lastEnd_ = position();
                lastStartxref_ = pendingStartxref_;
                stretchStart_ = position();
                state_ = State::LookAhead;
                return Need(kLookAhead);
            case State::LookAhead:
                if (!ContinuesAsPdf(bytes)) return EndAt(lastEnd_);
                crossReference_.Add(bytes, position() - bytes.size());
                Keep(bytes);
                matched_ = 0;
                state_ = State::Body;
                return Scan();
        }
        return Fail();
    }

    static bool ContinuesAsPdf(ByteView bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return text.find(" obj") != std::string_view::npos || text.find("xref") != std::string_view::npos;
    }

    std::optional<std::size_t> ScanFor(ByteView piece) override {
        if (state_ == State::LineEnd) {
            const std::optional<std::size_t> end = LineEnd(piece);
            // Every byte of the file passes its cross-reference, for the offsets it counts.
            crossReference_.Add(piece.Sub(0, end.value_or(piece.size())), position());
            return end;
        }
        if (position() - stretchStart_ > kMaxStretch) {
            tooLong_ = true;
            return 0;
        }
        const std::optional<std::size_t> taken = FindEof(piece);
        const ByteView body = piece.Sub(0, taken.value_or(piece.size()));
        crossReference_.Add(body, position());
        Keep(body);
        return taken;
    }

    // "\r\n", "\n" or "\r" after "%%EOF"; none at all where the file's last byte is its F.
    std::optional<std::size_t> LineEnd(ByteView piece) {
        const std::uint8_t* data = piece.data();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const std::uint8_t c = data[i];
            if (c == '\n') return i + 1;
            if (c != '\r' || lineEndSeen_ > 0) return i;
            lineEndSeen_ = 1;
        }
        return std::nullopt;
    }

    // The last kKeptTail bytes of the body passed so far.
    void Keep(ByteView bytes) {
        const std::size_t take = std::min(bytes.size(), kKeptTail);
        tail_.append(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - take, take);
        if (tail_.size() > 2 * kKeptTail) tail_.erase(0, tail_.size() - kKeptTail);
    }

    std::optional<std::size_t> FindEof(ByteView piece) {
        const std::uint8_t* data = piece.data();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const auto c = static_cast<char>(data[i]);
            if (c == kEof[matched_]) {
                if (++matched_ == kEof.size()) {
                    matched_ = 0;
                    return i + 1;
                }
            } else {
                // "%%%EOF": the last two '%' still start the word.
                matched_ = c == '%' ? (matched_ == 2 ? 2 : 1) : 0;
                if (matched_ == 0) {
                    // Most bytes are no '%': jump to the next one.
                    const void* next = std::memchr(data + i + 1, '%', piece.size() - i - 1);
                    if (next == nullptr) return std::nullopt;
                    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data) - 1;
                }
            }
        }
        return std::nullopt;
    }

    State state_ = State::Body;
    std::size_t matched_ = 0;
    int lineEndSeen_ = 0;
    bool tooLong_ = false;
    std::uint64_t lastEnd_ = 0;
    std::uint64_t stretchStart_ = 0;
    std::string tail_;
    PdfCrossReference crossReference_;
    std::optional<std::uint64_t> pendingStartxref_;  // the "%%EOF" whose line end is being passed
    std::optional<std::uint64_t> lastStartxref_;     // that of the "%%EOF" at lastEnd_
};

class PdfFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (!sector.Equals(0, "%PDF-", 5)) return nullptr;
        return std::make_unique<PdfCandidate>();
    }
};

}  // namespace

const CarvedFormat& PdfFormat() {
    static const PdfFormatImpl format;
    return format;
}

}  // namespace kestrova
