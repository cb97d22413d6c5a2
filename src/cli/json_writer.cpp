#include "json_writer.h"

#include <cstdio>

#include "base/text.h"
#include "recovery/format_text.h"

namespace kestrova::cli {

std::string JsonString(std::u16string_view text) {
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

std::string RowJson(const FoundFile& file, std::size_t rowNumber) {
    std::string json = "{\"row\":" + std::to_string(rowNumber);
    json += ",\"name\":" + JsonString(file.name);
    json += ",\"size\":" + std::to_string(file.size);
    json += ",\"sizeText\":" + JsonString(FormatSizeText(file.size));
    json += ",\"timeText\":" + JsonString(FormatTimeText(file.time));
    json += ",\"fileSystem\":\"";
    json += file.fileSystem == FileSystemKind::Ntfs ? "NTFS" : "FAT32";
    json += "\",\"position\":" + std::to_string(file.position);
    json += ",\"entryPosition\":" + std::to_string(file.entryPosition);
    json += "}";
    return json;
}

std::string RowLine(const FoundFile& file, std::size_t rowNumber) {
    return std::to_string(rowNumber) + "\t" + ToUtf8(file.name) + "\t" + ToUtf8(FormatSizeText(file.size)) + "\t" +
           ToUtf8(FormatTimeText(file.time));
}

}  // namespace kestrova::cli
