// What the preview pane makes of a row's first bytes: a picture (decoded off the UI thread,
// scaled to fit while it is read), text in the encoding its bytes show, or a hex view.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "rows/found_file.h"

namespace kestrova::gui {

// The bytes a preview copies: a picture whole (up to 16 MiB), anything else its first 64 KiB.
inline constexpr std::size_t kPicturePreviewBytes = std::size_t{16} << 20;
inline constexpr std::size_t kTextPreviewBytes = std::size_t{64} << 10;
inline constexpr std::size_t kHexPreviewBytes = std::size_t{4} << 10;

std::size_t PreviewByteCap(const FoundFile& file);

struct PreviewContent {
    enum class Kind { Picture, Text, Hex };
    Kind kind = Kind::Hex;
    QImage picture;     // scaled to fit the pane
    QSize pictureSize;  // the picture's own pixel size
    QString text;       // the text, or the hex view
};

// Decodes the bytes for a pane of fit's size: a picture any image plugin reads, text when the
// bytes read as text (a byte-order mark, or no NUL and few control characters), else the hex
// view of the first 4 KiB. The bytes decide, not the name: a carved or renamed file's name may
// not say what it holds.
PreviewContent MakePreviewContent(const std::vector<std::uint8_t>& bytes, QSize fit);

// Text from bytes: UTF-16 after its byte-order mark, UTF-8 when the bytes are valid UTF-8 (a
// sequence cut by the end of the bytes read counts as valid), else Latin-1.
QString DecodePreviewText(const std::vector<std::uint8_t>& bytes);
// "00000000  25 50 44 46 ...  |%PDF...|", 16 bytes a line, of at most the first 4 KiB.
QString HexView(const std::vector<std::uint8_t>& bytes);

}  // namespace kestrova::gui
