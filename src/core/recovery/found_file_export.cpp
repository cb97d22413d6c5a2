#include "recovery/found_file_export.h"

#include <cstdio>
#include <ctime>

#include "base/format_text.h"
#include "base/text.h"

namespace kestrova {

namespace {

std::string JsonOrNull(std::u16string_view text) { return text.empty() ? "null" : JsonQuoted(text); }

}  // namespace

std::string JsonQuoted(std::u16string_view text) {
    std::string utf8 = ToUtf8(text);
    std::string out = "\"";
    for (char c : utf8) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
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
    if (gmtime_r(&seconds, &broken) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return text;
}

std::u16string FormatConditionText(std::int8_t conditionPercent) {
    if (conditionPercent < 0) return u"";
    return Widen(std::to_string(conditionPercent) + "%");
}

// Why the row's file can't be restored whole, as far as the scan saw; null when nothing is amiss.
std::string ShortfallJson(RestoreShortfall shortfall) {
    switch (shortfall) {
        case RestoreShortfall::Encrypted:
            return "\"encrypted\"";
        case RestoreShortfall::RunsEndEarly:
            return "\"runs end early\"";
        case RestoreShortfall::RunsLeaveVolume:
            return "\"runs leave the volume\"";
        case RestoreShortfall::Undecodable:
            return "\"undecodable\"";
        case RestoreShortfall::Unreadable:
            return "\"unreadable\"";
        case RestoreShortfall::OrderGuessed:
            return "\"cluster order guessed\"";
        case RestoreShortfall::LargerThanVolume:
            return "\"larger than the volume\"";
        case RestoreShortfall::None:
            break;
    }
    return "null";
}

namespace {

// Why the row's file may not be restored as it was: a shortfall the scan saw, a carved file
// whose claimed end its structure does not reach, or one whose bytes no checksum of its own covers.
std::string ReasonJson(const FoundFile& file) {
    const auto* carved = file.Locator().As<CarvedExtentLocator>();
    if (file.shortfall == RestoreShortfall::None && carved != nullptr && carved->unchecked > 0)
        return "\"carved: tail does not check\"";
    if (file.shortfall == RestoreShortfall::None && carved != nullptr && !carved->verified)
        return "\"carved: content not verified\"";
    return ShortfallJson(file.shortfall);
}

// [[start,end],...]: byte offsets in the file, each end exclusive.
std::string RangesJson(const std::vector<OffsetRange>& ranges) {
    std::string json = "[";
    for (const OffsetRange& range : ranges) {
        if (json.size() > 1) json += ",";
        json += "[" + std::to_string(range.start) + "," + std::to_string(range.end) + "]";
    }
    return json + "]";
}

}  // namespace

std::string FoundFileJson(const FoundFile& file, std::size_t rowNumber) {
    std::string json = "{\"row\":" + std::to_string(rowNumber);
    json += ",\"name\":" + JsonQuoted(file.name);
    json += ",\"size\":" + std::to_string(file.size);
    json += ",\"sizeText\":" + JsonQuoted(FormatSizeText(file.size));
    json += ",\"timeText\":" + JsonQuoted(FormatTimeText(file.time));
    json += ",\"folder\":" + JsonOrNull(file.folder);
    json += ",\"longName\":" + JsonOrNull(file.longName);
    json += ",\"condition\":" + (file.conditionPercent < 0 ? "null" : std::to_string(file.conditionPercent));
    json += ",\"modified\":" + (file.hasUnixTime ? "\"" + IsoUtcTime(file.unixTime) + "\"" : std::string("null"));
    json += ",\"fileSystem\":\"" + std::string(FileSystemKindName(file.fileSystem)) + "\"";
    json += ",\"position\":" + std::to_string(file.position);
    json += ",\"entryPosition\":" + std::to_string(file.entryPosition);
    json += ",\"reason\":" + ReasonJson(file);
    // Only rows of a rescued image whose data meets its unreadable areas have this field.
    if (!file.Unreadable().empty()) json += ",\"unreadable\":" + RangesJson(file.Unreadable());
    return json + "}";
}

std::string FoundFilesJson(const FoundFileIndex& files) {
    if (files.empty()) return "[]\n";
    std::string json = "[\n";
    for (std::size_t row = 0; row < files.size(); ++row) {
        json += FoundFileJson(files[row], row + 1);
        json += row + 1 < files.size() ? ",\n" : "\n";
    }
    return json + "]\n";
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FoundFilesCsv(const FoundFileIndex& files) {
    std::string csv = "row,name,size,time,folder,longName,condition,modified,fileSystem\r\n";
    for (std::size_t row = 0; row < files.size(); ++row) {
        const FoundFile& file = files[row];
        csv += std::to_string(row + 1) + ",";
        csv += CsvField(ToUtf8(file.name)) + ",";
        csv += std::to_string(file.size) + ",";
        csv += CsvField(ToUtf8(FormatTimeText(file.time))) + ",";
        csv += CsvField(ToUtf8(file.folder)) + ",";
        csv += CsvField(ToUtf8(file.longName)) + ",";
        csv += (file.conditionPercent < 0 ? std::string() : std::to_string(file.conditionPercent)) + ",";
        csv += (file.hasUnixTime ? IsoUtcTime(file.unixTime) : std::string()) + ",";
        csv += std::string(FileSystemKindName(file.fileSystem)) + "\r\n";
    }
    return csv;
}

}  // namespace kestrova
