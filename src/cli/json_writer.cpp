#include "json_writer.h"

#include "base/text.h"
#include "recovery/format_text.h"
#include "recovery/found_file_export.h"

namespace kestrova::cli {

std::string JsonString(std::u16string_view text) { return JsonQuoted(text); }

std::string RowJson(const FoundFile& file, std::size_t rowNumber) { return FoundFileJson(file, rowNumber); }

std::string RowLine(const FoundFile& file, std::size_t rowNumber) {
    return std::to_string(rowNumber) + "\t" + ToUtf8(file.name) + "\t" + ToUtf8(FormatSizeText(file.size)) + "\t" +
           ToUtf8(FormatTimeText(file.time)) + "\t" + ToUtf8(file.folder) + "\t" + ToUtf8(file.longName) + "\t" +
           ToUtf8(FormatConditionText(file.conditionPercent));
}

}  // namespace kestrova::cli
