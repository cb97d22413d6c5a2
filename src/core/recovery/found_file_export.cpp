/*
 * Turns rows of the found-file index into JSON or CSV text. Both formats share the helpers that
 * clean the name, format the modification time and pick the rows, so a change there shows in both.
 * The two Write functions append one record at a time to a PieceWriter, which passes the text on
 * in pieces; the functions that return a string run the same writers and join the pieces. Row
 * numbers count the records written, from 1, and are not positions in the index.
 */
#include "recovery/found_file_export.h"

#include <cstdio>
#include <ctime>

#include "base/format_text.h"
#include "base/local_time.h"
#include "base/text.h"
#include "rows/row_identity.h"

namespace kestrova {

namespace {

// For fields where empty means not known: the reader of the JSON gets a bare null instead of an
// empty string.
std::string JsonOrNull(std::u16string_view text) { return text.empty() ? "null" : JsonQuoted(text); }

}  // namespace

std::string JsonQuoted(std::u16string_view text) {
    std::string utf8 = ToUtf8(text);
    std::string out = "\"";
    for (char c : utf8) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // test for control characters below. As unsigned values they are 0x80 or more and are
        // copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // An escape is six characters and a terminator, so 8 bytes are enough: a tab (9)
            // becomes a backslash followed by u0009.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string IsoUtcTime(std::int64_t unixSeconds) {
    std::tm broken{};
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    // A time whose year doesn't fit std::tm gives an empty text, which callers treat as no time.
    if (gmtime_r(&seconds, &broken) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return text;
}

std::u16string FormatConditionText(std::int8_t conditionPercent) {
    // Negative means unknown and gives no text, while 0 is a real value and gives "0%".
    if (conditionPercent < 0) return u"";
    return Widen(std::to_string(conditionPercent) + "%");
}

namespace {

// Why the row's file can't be restored whole, as far as the scan saw; empty when nothing is amiss.
std::string_view ShortfallText(RestoreShortfall shortfall) {
    switch (shortfall) {
        case RestoreShortfall::Encrypted:
            return "encrypted";
        case RestoreShortfall::RunsEndEarly:
            return "runs end early";
        case RestoreShortfall::RunsLeaveVolume:
            return "runs leave the volume";
        case RestoreShortfall::Undecodable:
            return "undecodable";
        case RestoreShortfall::Unreadable:
            return "unreadable";
        case RestoreShortfall::OrderGuessed:
            return "cluster order guessed";
        case RestoreShortfall::LargerThanVolume:
            return "larger than the volume";
        case RestoreShortfall::InodeReused:
            return "inode reused";
        case RestoreShortfall::DamagedInode:
            return "inode damaged";
        case RestoreShortfall::DamagedFolder:
            return "folder block damaged";
        case RestoreShortfall::None:
            break;
    }
    return {};
}

// Why the row's file may not be restored as it was: a shortfall the scan saw, a carved file
// whose claimed end its structure does not reach, or one whose bytes no checksum of its own covers.
std::string_view ShortfallOrCarvingText(const RowView& file) {
    // The order sets which text wins. A shortfall from the scan comes before both carving texts,
    // and a carved file that has unchecked bytes and is also unverified gets the tail text. For a
    // row that isn't carved the pointer is null and only the shortfall counts.
    const auto* carved = file.Locator().As<CarvedExtentLocator>();
    if (file.shortfall == RestoreShortfall::None && carved != nullptr && carved->unchecked > 0)
        return "carved: tail does not check";
    if (file.shortfall == RestoreShortfall::None && carved != nullptr && !carved->verified)
        return "carved: content not verified";
    return ShortfallText(file.shortfall);
}

}  // namespace

std::string_view RowReasonText(const RowView& file) {
    const std::string_view reason = ShortfallOrCarvingText(file);
    // The condition decides only when there is no stronger reason. Unknown (-1) and 100 leave the
    // text empty; 99 gives "possibly overwritten", or "unreadable" when the row lists unreadable
    // ranges.
    if (!reason.empty() || file.conditionPercent < 0 || file.conditionPercent >= 100) return reason;
    return file.Unreadable().empty() ? "possibly overwritten" : "unreadable";
}

namespace {

std::string ConditionReasonJson(const RowView& file) {
    const std::string_view reason = RowReasonText(file);
    // The reason goes between the quotes unescaped, so the texts above must stay free of quotes,
    // backslashes and control characters.
    return reason.empty() ? std::string("null") : "\"" + std::string(reason) + "\"";
}

bool IsFatFamily(FileSystemKind kind) {
    return kind == FileSystemKind::Fat32 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat12;
}

// Counts the local fields as if they were UTC. That puts them on the same scale as Unix seconds,
// so ModifiedIsoTime can subtract one from the other and IsoFields can print them back.
std::int64_t FieldSeconds(const RowTime& time) {
    return DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

// "2020-02-03T04:05:06": the fields of a local time as they are, with no zone.
std::string IsoFields(std::int64_t fieldSeconds) {
    std::string text = IsoUtcTime(fieldSeconds);
    if (!text.empty()) text.pop_back();  // the 'Z'
    return text;
}

// "+02:00" for an offset east of UTC in seconds.
std::string IsoOffset(std::int64_t offsetSeconds) {
    // The magnitude is split and the sign printed on its own, so an offset of less than an hour
    // keeps its minus: -1800 is 30 minutes and gives "-00:30".
    const std::int64_t minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+',
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

}  // namespace

std::string ModifiedIsoTime(const RowView& file) {
    // FAT stores the writer's local time and no zone: it is written as such, without one.
    if (IsFatFamily(file.fileSystem)) return file.hasUnixTime ? IsoFields(file.unixTime) : "";
    if (file.fileSystem == FileSystemKind::ExFat) {
        if (!file.time.valid) return "";
        if (!file.hasUnixTime) return IsoFields(FieldSeconds(file.time));
        // A valid offset: the local fields less the UTC time, in the quarter hours exFAT counts
        // (the 10 ms field may add a second to the UTC time).
        constexpr std::int64_t kQuarterHour = 15 * 60;
        // Fields reading 12:00:00 with a UTC time of 10:00:01 differ by 7199 seconds. Adding half
        // a quarter hour (450) gives 7649, which divides by 900 to 8 and makes the offset 7200,
        // "+02:00". Division drops the fraction toward zero, so a negative difference needs the
        // half subtracted instead.
        const std::int64_t difference = FieldSeconds(file.time) - file.unixTime;
        const std::int64_t offset =
            (difference + (difference < 0 ? -kQuarterHour / 2 : kQuarterHour / 2)) / kQuarterHour * kQuarterHour;
        // The printed time is built from the UTC time and not from the fields, so the extra second
        // shows, and the text with its offset names exactly unixTime.
        return IsoFields(file.unixTime + offset) + IsoOffset(offset);
    }
    return file.hasUnixTime ? IsoUtcTime(file.unixTime) : "";
}

std::u16string DataFieldName(const RowView& file) {
    std::u16string name(file.name.view());
    // Only trailing spaces of the two parts are removed below, so a space inside a name such as
    // "MY FILE.TXT" survives.
    if (!IsFatFamily(file.fileSystem) || name.find(u' ') == std::u16string::npos) return name;
    // The 8.3 name's fields are padded with spaces; the padding is no part of the name.
    const std::size_t dot = name.rfind(u'.');
    std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
    std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
    while (!base.empty() && base.back() == u' ') base.pop_back();
    while (!extension.empty() && extension.back() == u' ') extension.pop_back();
    // The dot goes too when the extension was nothing but padding: "README  .   " gives "README".
    return extension.empty() ? base : base + u'.' + extension;
}

namespace {

// [[start,end],...]: byte offsets in the file, each end exclusive.
std::string RangesJson(const std::vector<OffsetRange>& ranges) {
    std::string json = "[";
    for (const OffsetRange& range : ranges) {
        // A length above 1 means a range already follows the opening bracket, so a comma is due: 0
        // to 512 and 1024 to 1536 give [[0,512],[1024,1536]].
        if (json.size() > 1) json += ",";
        json += "[" + std::to_string(range.start) + "," + std::to_string(range.end) + "]";
    }
    return json + "]";
}

}  // namespace

// The object is put together by hand, so each text value must go through JsonQuoted or be known to
// need no escaping, as the modification time is with its digits and fixed marks.
std::string FoundFileJson(const RowView& file, std::size_t rowNumber) {
    std::string json = "{\"row\":" + std::to_string(rowNumber);
    json += ",\"name\":" + JsonQuoted(DataFieldName(file));
    json += ",\"size\":" + std::to_string(file.size);
    json += ",\"sizeText\":" + JsonQuoted(FormatSizeText(file.size));
    json += ",\"timeText\":" + JsonQuoted(FormatTimeText(file.time));
    json += ",\"folder\":" + JsonOrNull(file.folder);
    json += ",\"longName\":" + JsonOrNull(file.longName);
    json += ",\"condition\":" + (file.conditionPercent < 0 ? "null" : std::to_string(file.conditionPercent));
    const std::string modified = ModifiedIsoTime(file);
    json += ",\"modified\":" + (modified.empty() ? std::string("null") : "\"" + modified + "\"");
    json += ",\"fileSystem\":\"" + std::string(FileSystemKindName(file.fileSystem)) + "\"";
    json += ",\"position\":" + std::to_string(file.position);
    json += ",\"entryPosition\":" + std::to_string(file.entryPosition);
    json += ",\"reason\":" + ConditionReasonJson(file);
    // Only rows of a rescued image whose data meets its unreadable areas have this field.
    if (!file.Unreadable().empty()) json += ",\"unreadable\":" + RangesJson(file.Unreadable());
    // JsonQuoted takes UTF-16, so the UTF-8 id is converted for it and back again inside.
    json += ",\"id\":" + JsonQuoted(FromUtf8(RowId(file)));
    json += ",\"path\":" + JsonQuoted(RowPath(file));
    return json + "}";
}

namespace {

// Pieces of about this size go to the writer.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Hands text to write once it has grown to a piece, and the rest at the end.
class PieceWriter {
public:
    // Piece checks the size after a whole record was appended, so the text can run past the limit
    // by that record. The spare 4096 bytes hold a usual one without the buffer growing; a longer
    // one still works.
    explicit PieceWriter(const TextWriter& write) : write_(write) { text_.reserve(kPieceBytes + 4096); }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    // Hands over the last, partly filled piece, which is why the Write functions end without a
    // flush. The writer is held by reference and must outlive this object.
    ~PieceWriter() { Flush(); }
    std::string& text() { return text_; }
    void Piece() {
        if (text_.size() >= kPieceBytes) Flush();
    }
    void Flush() {
        if (!text_.empty()) write_(text_);
        text_.clear();
    }

private:
    const TextWriter& write_;
    std::string text_;
};

// A null list stands for every row in index order, so position and row are then the same. Entries
// of a given list must be valid rows of files, as nothing here checks them.
std::size_t ShownCount(const FoundFileIndex& files, const std::vector<std::size_t>* shown) {
    return shown ? shown->size() : files.size();
}

std::size_t ShownRow(const std::vector<std::size_t>* shown, std::size_t at) { return shown ? (*shown)[at] : at; }

// Holds the whole text in memory, unlike the Write functions it runs.
std::string Joined(const std::function<void(const TextWriter&)>& writeAll) {
    std::string text;
    writeAll([&text](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace

void WriteFoundFilesJson(const FoundFileIndex& files, const std::vector<std::size_t>* shown, const TextWriter& write) {
    const std::size_t count = ShownCount(files, shown);
    if (count == 0) {
        write("[]\n");
        return;
    }
    PieceWriter out(write);
    out.text() += "[\n";
    for (std::size_t at = 0; at < count; ++at) {
        out.text() += FoundFileJson(files[ShownRow(shown, at)], at + 1);
        // JSON allows no comma after the last element, so the last row gets only the line break.
        out.text() += at + 1 < count ? ",\n" : "\n";
        out.Piece();
    }
    out.text() += "]\n";
}

std::string FoundFilesJson(const FoundFileIndex& files, const std::vector<std::size_t>& shown) {
    return Joined([&](const TextWriter& write) { WriteFoundFilesJson(files, &shown, write); });
}

std::string FoundFilesJson(const FoundFileIndex& files) {
    return Joined([&](const TextWriter& write) { WriteFoundFilesJson(files, nullptr, write); });
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // Doubling a quote keeps it from ending the field: say "hi" is written as "say ""hi""".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void WriteFoundFilesCsv(const FoundFileIndex& files, const std::vector<std::size_t>* shown, const TextWriter& write) {
    PieceWriter out(write);
    // This is the PieceWriter's own buffer. A flush empties it in place, so the reference stays
    // good through the loop.
    std::string& csv = out.text();
    // Written before the rows are counted, so an empty list still gives a header line. The columns
    // must stay in the order in which the loop appends the fields.
    csv += "row,name,size,time,folder,longName,condition,modified,fileSystem,id,path\n";
    const std::size_t count = ShownCount(files, shown);
    for (std::size_t at = 0; at < count; ++at) {
        const RowView file = files[ShownRow(shown, at)];
        csv += std::to_string(at + 1) + ",";
        csv += CsvField(ToUtf8(DataFieldName(file))) + ",";
        csv += std::to_string(file.size) + ",";
        csv += CsvField(ToUtf8(FormatTimeText(file.time))) + ",";
        csv += CsvField(ToUtf8(file.folder)) + ",";
        csv += CsvField(ToUtf8(file.longName)) + ",";
        // An unknown value is an empty field here, where the JSON has null.
        csv += (file.conditionPercent < 0 ? std::string() : std::to_string(file.conditionPercent)) + ",";
        csv += ModifiedIsoTime(file) + ",";
        csv += std::string(FileSystemKindName(file.fileSystem)) + ",";
        csv += CsvField(RowId(file)) + ",";
        csv += CsvField(ToUtf8(RowPath(file))) + "\n";
        out.Piece();
    }
}

std::string FoundFilesCsv(const FoundFileIndex& files, const std::vector<std::size_t>& shown) {
    return Joined([&](const TextWriter& write) { WriteFoundFilesCsv(files, &shown, write); });
}

std::string FoundFilesCsv(const FoundFileIndex& files) {
    return Joined([&](const TextWriter& write) { WriteFoundFilesCsv(files, nullptr, write); });
}

}  // namespace kestrova
