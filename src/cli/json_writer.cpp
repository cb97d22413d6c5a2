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
    const std::size_t start = out.size();
    out.resize(start + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[start + i] = static_cast<char>(text[i]);
}

// Most names are ASCII, which is its own UTF-8; any other name goes through the converter.
void AppendName(std::string& out, const std::u16string& name) {
    for (char16_t c : name) {
        if (c >= 0x80) {
            out += ToUtf8(name);
            return;
        }
    }
    AppendAscii(out, name);
}

}  // namespace

std::string RowLine(const FoundFile& file, std::size_t rowNumber) {
    std::string line = std::to_string(rowNumber);
    line.reserve(line.size() + file.name.size() + 40);
    line += '\t';
    AppendName(line, file.name);
    line += '\t';
    AppendAscii(line, FormatSizeText(file.size));
    line += '\t';
    AppendAscii(line, FormatTimeText(file.time));
    return line;
}

}  // namespace kestrova::cli
