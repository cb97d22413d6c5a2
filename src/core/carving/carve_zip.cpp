// The ZIP family (ZIP, DOCX, XLSX, PPTX, ODT, ODS, ODP, EPUB): a local file header; the local
// entries, the central directory and the end-of-central-directory record are walked in order,
// and the file ends after that record and its comment when its directory offset and size are
// those walked (Zip64 records too) and the directory names every local entry walked, each at
// its offset from this ZIP's own start. Each entry's data is inflated as it passes and checked
// against its CRC-32, so a ZIP whose every entry held is verified. The type comes from the
// entries: a stored "mimetype" entry (EPUB, OpenDocument), the main part's content type in the
// text of "[Content_Types].xml" (Office, macro-enabled ones too), or, when that text names none,
// "[Content_Types].xml" with a "word/", "xl/" or "ppt/" part.
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crc32.h"
#include "carving/step_candidate.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kHasDescriptor = 0x0008;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::size_t kMaxMimetype = 128;
// The most entries kept for the directory's check; a ZIP with more is not carved.
constexpr std::size_t kMaxEntries = std::size_t{1} << 22;
// "[Content_Types].xml" names the main part's type within its first few kilobytes.
constexpr std::size_t kMaxContentTypesText = 64 * 1024;

// The Office types by the content type of their main part.
struct OfficeType {
    std::string_view contentType;
    const char* extension;
};
constexpr OfficeType kOfficeTypes[] = {
    {"wordprocessingml.document.main+xml", "DOCX"},
    {"wordprocessingml.template.main+xml", "DOTX"},
    {"ms-word.document.macroEnabled.main+xml", "DOCM"},
    {"spreadsheetml.sheet.main+xml", "XLSX"},
    {"spreadsheetml.template.main+xml", "XLTX"},
    {"ms-excel.sheet.macroEnabled.main+xml", "XLSM"},
    {"presentationml.presentation.main+xml", "PPTX"},
    {"presentationml.slideshow.main+xml", "PPSX"},
    {"ms-powerpoint.presentation.macroEnabled.main+xml", "PPTM"},
};

// One entry's data inflated (or taken as stored) as it passes, for its CRC-32.
class EntryCheck {
public:
    EntryCheck() = default;
    ~EntryCheck() { Reset(); }
    EntryCheck(const EntryCheck&) = delete;
    EntryCheck& operator=(const EntryCheck&) = delete;

    // The entry's bytes (inflated) go to text too, up to limit bytes.
    void KeepText(std::string* text, std::size_t limit) {
        text_ = text;
        textLimit_ = limit;
    }

    void Begin(std::uint16_t method) {
        Reset();
        text_ = nullptr;
        method_ = method;
        crc_ = Crc32();
        failed_ = method != kStored && method != kDeflated;
        if (method == kDeflated) {
            stream_ = z_stream{};
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                failed_ = true;
            else
                inflating_ = true;
        }
    }
    // Adds the next piece of the entry's data; returns how many of its bytes the deflated
    // stream took (all of them while it goes on, fewer once it has ended).
    std::size_t Add(ByteView piece) {
        if (failed_ || finished_) return piece.size();
        if (method_ == kStored) {
            crc_.Add(piece);
            Keep(piece);
            return piece.size();
        }
        // zlib takes a non-const pointer but does not write through next_in.
        stream_.next_in = const_cast<Bytef*>(piece.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        stream_.avail_in = static_cast<uInt>(piece.size());
        while (stream_.avail_in > 0 && !finished_) {
            stream_.next_out = out_;
            stream_.avail_out = sizeof out_;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            crc_.Add(ByteView(out_, sizeof out_ - stream_.avail_out));
            Keep(ByteView(out_, sizeof out_ - stream_.avail_out));
            if (status == Z_STREAM_END) {
                finished_ = true;
            } else if (status != Z_OK) {
                failed_ = true;
                break;
            }
        }
        return piece.size() - stream_.avail_in;
    }
    bool finished() const { return finished_; }
    bool failed() const { return failed_; }
    bool Holds(std::uint32_t crc) const { return !failed_ && (method_ == kStored || finished_) && crc_.value() == crc; }

private:
    void Keep(ByteView bytes) {
        if (text_ == nullptr || text_->size() >= textLimit_) return;
        const std::size_t take = std::min(bytes.size(), textLimit_ - text_->size());
        text_->append(reinterpret_cast<const char*>(bytes.data()), take);
    }

    void Reset() {
        if (inflating_) inflateEnd(&stream_);
        inflating_ = false;
        finished_ = false;
    }

    std::uint16_t method_ = kStored;
    Crc32 crc_;
    z_stream stream_{};
    bool inflating_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::string* text_ = nullptr;
    std::size_t textLimit_ = 0;
    std::uint8_t out_[16384];
};

class ZipCandidate final : public StepCandidate {
public:
    std::string_view Extension() const override { return extension_; }
    bool Verified() const override { return verified_; }

private:
    enum class State : std::uint8_t {
        Signature,
        LocalHeader,
        LocalNames,
        Mimetype,
        EntryData,
        Descriptor,
        DescriptorSizes,
        CentralHeader,
        CentralNames,
        Zip64Record,
        Zip64Rest,
        LocatorRest,
        EndRecord,
        Comment
    };

    Step Begin() override { return Need(4); }

    Step Next(ByteView bytes) override {
        switch (state_) {
            case State::Signature:
                return AtSignature(bytes.Le32(0));
            case State::LocalHeader:
                return AtLocalHeader(bytes);
            case State::LocalNames:
                return AtLocalNames(bytes);
            case State::Mimetype:
                (void)check_.Add(bytes);
                if (!seenEntry_) TypeFromMimetype(bytes);
                seenEntry_ = true;
                return AfterData();
            case State::EntryData:
                seenEntry_ = true;
                return AfterData();
            case State::Descriptor:
                // An optional signature, then the CRC-32 and both sizes.
                if (bytes.Le32(0) == kDataDescriptor) return Need(4);
                if (!check_.Holds(bytes.Le32(0))) verified_ = false;
                state_ = State::DescriptorSizes;
                return Need(8);
            case State::DescriptorSizes:
                return ReadSignature();
            case State::CentralHeader: {
                centralLocal_ = bytes.Le32(38);
                centralZip64Sizes_ =
                    (bytes.Le32(20) == kZip64Marker ? 1 : 0) + (bytes.Le32(16) == kZip64Marker ? 1 : 0);
                centralNameLength_ = bytes.Le16(24);
                state_ = State::CentralNames;
                return Need(std::uint64_t{bytes.Le16(24)} + bytes.Le16(26) + bytes.Le16(28));
            }
            case State::CentralNames:
                if (!NamesLocalEntry(bytes)) return Fail();
                return ReadSignature();
            case State::Zip64Record: {
                // The record's size counts the bytes after its first 12.
                const std::uint64_t rest = bytes.Le64(0);
                if (rest < 44 || rest > kMaxNeed) return Fail();
                state_ = State::Zip64Rest;
                return Need(rest);
            }
            case State::Zip64Rest:
                zip64DirectoryOffset_ = bytes.Le64(36);
                zip64DirectorySize_ = bytes.Le64(28);
                zip64_ = true;
                return ReadSignature();
            case State::LocatorRest:
                return ReadSignature();
            case State::EndRecord:
                return AtEndRecord(bytes);
            case State::Comment:
                return End();
        }
        return Fail();
    }

    Step ReadSignature() {
        state_ = State::Signature;
        return Need(4);
    }

    Step AtSignature(std::uint32_t signature) {
        const std::uint64_t at = position() - 4;
        switch (signature) {
            case kLocalHeader:
                if (directoryStart_ != UINT64_MAX) return Fail();  // entries come before the directory
                if (localStarts_.size() >= kMaxEntries) return Fail();
                localStarts_.push_back(at);
                state_ = State::LocalHeader;
                return Need(kLocalHeaderSize - 4);
            case kCentralHeader:
                if (directoryStart_ == UINT64_MAX) directoryStart_ = at;
                if (directoryEnd_ != UINT64_MAX) return Fail();
                state_ = State::CentralHeader;
                return Need(kCentralHeaderSize - 4);
            case kZip64EndOfDirectory:
                if (directoryStart_ == UINT64_MAX) return Fail();
                directoryEnd_ = std::min(directoryEnd_, at);
                state_ = State::Zip64Record;
                return Need(8);
            case kZip64Locator:
                if (directoryStart_ == UINT64_MAX) return Fail();
                directoryEnd_ = std::min(directoryEnd_, at);
                state_ = State::LocatorRest;
                return Need(16);
            case kEndOfDirectory:
                if (directoryStart_ == UINT64_MAX) directoryStart_ = at;  // an empty archive
                directoryEnd_ = std::min(directoryEnd_, at);
                state_ = State::EndRecord;
                return Need(kEndOfDirectorySize - 4);
            default:
                return Fail();
        }
    }

    Step AtLocalHeader(ByteView header) {
        // header holds the local header after its signature.
        flags_ = header.Le16(2);
        method_ = header.Le16(4);
        crc_ = header.Le32(10);
        compressed_ = header.Le32(14);
        state_ = State::LocalNames;
        nameLength_ = header.Le16(22);
        return Need(std::uint64_t{nameLength_} + header.Le16(24));
    }

    Step AtLocalNames(ByteView namesAndExtra) {
        const ByteView name = namesAndExtra.Sub(0, nameLength_);
        NoteName(name);
        if (compressed_ == kZip64Marker) compressed_ = Zip64CompressedSize(namesAndExtra.From(nameLength_));
        check_.Begin(method_);
        if (name.size() == 19 && name.Equals(0, "[Content_Types].xml", 19) && contentTypesText_.empty())
            check_.KeepText(&contentTypesText_, kMaxContentTypesText);
        if ((flags_ & kHasDescriptor) != 0 && compressed_ == 0) {
            // The sizes follow the data; a deflated stream says where it ends, nothing else does.
            if (method_ != kDeflated) return Fail();
            state_ = State::EntryData;
            streaming_ = true;
            return Scan();
        }
        streaming_ = false;
        if (name.size() == 8 && name.Equals(0, "mimetype", 8) && method_ == kStored && compressed_ <= kMaxMimetype) {
            state_ = State::Mimetype;
            return Need(compressed_);
        }
        state_ = State::EntryData;
        return Pass(compressed_);
    }

    // The compressed size from the Zip64 extra field (tag 1: the real size first, then this).
    static std::uint64_t Zip64CompressedSize(ByteView extra) {
        std::size_t at = 0;
        while (extra.Has(at, 4)) {
            const std::uint16_t tag = extra.Le16(at);
            const std::uint16_t size = extra.Le16(at + 2);
            if (tag == 0x0001 && size >= 16) return extra.Le64(at + 12);
            at += 4u + size;
        }
        return UINT64_MAX;  // no size: the Pass runs past any real file and the stream ends it
    }

    Step AfterData() {
        TypeFromContentTypes();
        if (streaming_) {
            // A data descriptor: an optional signature, the CRC-32 and both sizes.
            state_ = State::Descriptor;
            return Need(4);
        }
        if (!check_.Holds(crc_)) verified_ = false;
        return ReadSignature();
    }

    void Passing(ByteView piece) override { (void)check_.Add(piece); }

    std::optional<std::size_t> ScanFor(ByteView piece) override {
        // A deflated entry of unknown size: fed to inflate until its stream ends.
        const std::size_t taken = check_.Add(piece);
        if (check_.failed()) return 0;  // Next then finds no descriptor where it looks
        if (check_.finished()) return taken;
        return std::nullopt;
    }

    // A central header names the local header of one entry walked, at its offset from this
    // ZIP's start, and no entry twice: a directory that names others is another file's.
    bool NamesLocalEntry(ByteView namesExtraComment) {
        std::uint64_t local = centralLocal_;
        if (local == kZip64Marker) {
            const ByteView extra = namesExtraComment.From(centralNameLength_);
            local = Zip64Field(extra, centralZip64Sizes_).value_or(UINT64_MAX);
        }
        const auto found = std::lower_bound(localStarts_.begin(), localStarts_.end(), local);
        if (found == localStarts_.end() || *found != local) return false;
        const auto index = static_cast<std::size_t>(found - localStarts_.begin());
        if (named_.size() < localStarts_.size()) named_.resize(localStarts_.size(), false);
        if (named_[index]) return false;
        named_[index] = true;
        ++namedCount_;
        return true;
    }

    // The field after skip 8-byte fields of the Zip64 extra field (tag 1).
    static std::optional<std::uint64_t> Zip64Field(ByteView extra, int skip) {
        std::size_t at = 0;
        while (extra.Has(at, 4)) {
            const std::uint16_t tag = extra.Le16(at);
            const std::uint16_t size = extra.Le16(at + 2);
            const std::size_t field = 4 + 8 * static_cast<std::size_t>(skip);
            if (tag == 0x0001)
                return size >= field + 4 && extra.Has(at + field, 8) ? std::optional(extra.Le64(at + field))
                                                                     : std::nullopt;
            at += 4u + size;
        }
        return std::nullopt;
    }

    Step AtEndRecord(ByteView record) {
        // record holds the end record after its signature.
        // Every entry walked is named by the directory, and the record counts them (when not
        // left to a Zip64 record).
        const std::uint16_t entries = record.Le16(6);
        if (namedCount_ != localStarts_.size()) return Fail();
        if (entries != 0xFFFF && entries != (namedCount_ & 0xFFFF)) return Fail();
        const std::uint32_t size = record.Le32(8);
        const std::uint32_t offset = record.Le32(12);
        const std::uint64_t wantOffset = offset == kZip64Marker && zip64_ ? zip64DirectoryOffset_ : offset;
        const std::uint64_t wantSize = size == kZip64Marker && zip64_ ? zip64DirectorySize_ : size;
        if (wantOffset != directoryStart_ || wantSize != directoryEnd_ - directoryStart_) return Fail();
        state_ = State::Comment;
        return Pass(record.Le16(16));
    }

    void NoteName(ByteView name) {
        const std::string text(reinterpret_cast<const char*>(name.data()), name.size());
        if (text == "[Content_Types].xml") contentTypes_ = true;
        if (text.starts_with("word/")) office_ = "DOCX";
        if (text.starts_with("xl/")) office_ = "XLSX";
        if (text.starts_with("ppt/")) office_ = "PPTX";
        if (contentTypes_ && !office_.empty() && mimetype_.empty() && !typedByContent_) extension_ = office_;
    }

    // The main part's content type, once "[Content_Types].xml" has passed: it tells a
    // macro-enabled workbook from a plain one, which the part names cannot.
    void TypeFromContentTypes() {
        if (typedByContent_ || contentTypesText_.empty() || !mimetype_.empty()) return;
        for (const OfficeType& type : kOfficeTypes) {
            if (contentTypesText_.find(type.contentType) == std::string::npos) continue;
            extension_ = type.extension;
            typedByContent_ = true;
            break;
        }
        contentTypesText_.clear();
        contentTypesText_.shrink_to_fit();
    }

    void TypeFromMimetype(ByteView value) {
        mimetype_.assign(reinterpret_cast<const char*>(value.data()), value.size());
        if (mimetype_ == "application/epub+zip")
            extension_ = "EPUB";
        else if (mimetype_ == "application/vnd.oasis.opendocument.text")
            extension_ = "ODT";
        else if (mimetype_ == "application/vnd.oasis.opendocument.spreadsheet")
            extension_ = "ODS";
        else if (mimetype_ == "application/vnd.oasis.opendocument.presentation")
            extension_ = "ODP";
    }

    State state_ = State::Signature;
    EntryCheck check_;
    std::vector<std::uint64_t> localStarts_;  // each local header's offset from the start, in order
    std::vector<bool> named_;                 // which of them the directory has named
    std::size_t namedCount_ = 0;
    std::uint32_t centralLocal_ = 0;
    int centralZip64Sizes_ = 0;
    std::uint16_t centralNameLength_ = 0;
    std::uint16_t flags_ = 0;
    std::uint16_t method_ = 0;
    std::uint16_t nameLength_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t compressed_ = 0;
    bool streaming_ = false;
    bool seenEntry_ = false;
    bool verified_ = true;
    bool contentTypes_ = false;
    bool zip64_ = false;
    std::uint64_t zip64DirectoryOffset_ = 0;
    std::uint64_t zip64DirectorySize_ = 0;
    std::uint64_t directoryStart_ = UINT64_MAX;
    std::uint64_t directoryEnd_ = UINT64_MAX;
    std::string mimetype_;
    std::string office_;
    std::string contentTypesText_;  // while "[Content_Types].xml" passes
    bool typedByContent_ = false;
    std::string extension_ = "ZIP";
};

class ZipFormatImpl final : public CarvedFormat {
public:
    std::unique_ptr<CarveCandidate> Start(ByteView sector) const override {
        if (sector.Le32(0) != kLocalHeader) return nullptr;
        const std::uint16_t version = sector.Le16(4);
        if (version > 100) return nullptr;  // "version needed" is a small number
        return std::make_unique<ZipCandidate>();
    }
};

}  // namespace

const CarvedFormat& ZipFormat() {
    static const ZipFormatImpl format;
    return format;
}

}  // namespace kestrova
