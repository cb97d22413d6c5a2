/*
 * Chooses how a file's bytes are previewed: MakePreviewContent tries a picture, then text, and
 * falls back to a hex view, which accepts any input. Text is first recognised by LooksLikeText,
 * then decoded by DecodePreviewText as UTF-16, UTF-8 or Latin-1. The bytes may end in mid-file, so
 * a cut end does not by itself rule out UTF-8.
 */
#include "preview_content.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>
#include <algorithm>

#include "row_filter.h"

namespace kestrova::gui {

namespace {

bool HasByteOrderMark(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

// Bytes that read as text: no NUL and few control characters in the first 4 KiB.
bool LooksLikeText(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return false;
    // The mark is tested before the NUL check because plain English in UTF-16 has a zero in every
    // second byte.
    if (HasByteOrderMark(bytes)) return true;
    const std::size_t end = std::min(bytes.size(), kHexPreviewBytes);
    std::size_t controls = 0;
    for (std::size_t at = 0; at < end; ++at) {
        const std::uint8_t byte = bytes[at];
        if (byte == 0) return false;
        if (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t' && byte != '\f') ++controls;
    }
    // Fewer than one byte in fifty may be a control character: of 4096 bytes, 81 pass and 82 do
    // not. In 50 bytes or fewer a single one is too many.
    return controls * 50 < end;
}

// Valid UTF-8 up to its last few bytes (the read may have cut a sequence in two).
bool IsUtf8(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        // The lead byte's top bits give the length: 0xC3 shifted right by five is 6, so two bytes.
        // A continuation byte in lead position gets 0 and fails.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0) return false;
        for (std::size_t next = 1; next < length; ++next) {
            if (at + next >= bytes.size()) return true;
            if ((bytes[at + next] & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

std::size_t PreviewByteCap(const FoundFile& file) {
    return FileTypeOf(file) == FileType::Pictures ? kPicturePreviewBytes : kTextPreviewBytes;
}

QString DecodePreviewText(const std::vector<std::uint8_t>& bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    // Bytes read under the picture cap also come here when no picture can be made of them, so the
    // text limit is applied again.
    const auto size = static_cast<qsizetype>(std::min(bytes.size(), kTextPreviewBytes));
    if (HasByteOrderMark(bytes)) {
        QStringDecoder decoder(bytes[0] == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder(QByteArrayView(data + 2, size - 2));
    }
    if (IsUtf8(bytes)) return QString::fromUtf8(data, size);
    // Latin-1 has a character for every byte value, so this last choice cannot fail.
    return QString::fromLatin1(data, size);
}

QString HexView(const std::vector<std::uint8_t>& bytes) {
    const std::size_t end = std::min(bytes.size(), kHexPreviewBytes);
    QString text;
    // A full line takes 79 characters: 9 for the offset, 49 for the hex, 3 up to the bar, 16 for
    // the text and 2 to close.
    text.reserve(static_cast<qsizetype>(end / 16 + 1) * 80);
    for (std::size_t line = 0; line < end; line += 16) {
        text += QStringLiteral("%1 ").arg(line, 8, 16, QLatin1Char('0'));
        QString ascii;
        for (std::size_t at = line; at < line + 16; ++at) {
            if (at == line + 8) text += QLatin1Char(' ');
            // Blanks stand in for missing bytes so that the text column stays aligned: 20 bytes
            // leave 12 blank places on the second line.
            if (at >= end) {
                text += QStringLiteral("   ");
                continue;
            }
            text += QStringLiteral(" %1").arg(bytes[at], 2, 16, QLatin1Char('0'));
            ascii += bytes[at] >= 0x20 && bytes[at] < 0x7F ? QChar(bytes[at]) : QLatin1Char('.');
        }
        text += QStringLiteral("  |") + ascii + QStringLiteral("|\n");
    }
    return text;
}

PreviewContent MakePreviewContent(const std::vector<std::uint8_t>& bytes, QSize fit) {
    PreviewContent content;
    // The array borrows the bytes without copying them, so the vector must outlive the reading,
    // which ends within this function.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.canRead()) {
        const QSize size = reader.size();
        // Pictures are only ever shrunk: 4000 x 3000 in a fit of 800 x 800 becomes 800 x 600. The
        // scaled size must be set before the read.
        if (size.isValid() && fit.isValid() && (size.width() > fit.width() || size.height() > fit.height()))
            reader.setScaledSize(size.scaled(fit, Qt::KeepAspectRatio));
        QImage picture = reader.read();
        // A recognised header does not promise a readable picture; a damaged one goes on to the
        // text and hex choices.
        if (!picture.isNull()) {
            content.kind = PreviewContent::Kind::Picture;
            content.picture = std::move(picture);
            // This is the size before scaling. If the reader could not tell it in advance, no
            // scaling was asked for, so the decoded size serves.
            content.pictureSize = size.isValid() ? size : content.picture.size();
            return content;
        }
    }
    if (LooksLikeText(bytes)) {
        content.kind = PreviewContent::Kind::Text;
        content.text = DecodePreviewText(bytes);
        return content;
    }
    content.kind = PreviewContent::Kind::Hex;
    content.text = HexView(bytes);
    return content;
}

}  // namespace kestrova::gui
