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

namespace {

// The size and time texts hold digits, blanks and ASCII signs only.
void AppendAscii(std::string& out, const std::u16string& text) {
    for (char16_t c : text) out += static_cast<char>(c);
}

}  // namespace

std::string RowLine(const FoundFile& file, std::size_t rowNumber) {
    std::string line = std::to_string(rowNumber);
    line += '\t';
    line += ToUtf8(file.name);
    line += '\t';
    AppendAscii(line, FormatSizeText(file.size));
    line += '\t';
    AppendAscii(line, FormatTimeText(file.time));
    return line;
}

}  // namespace kestrova::cli
