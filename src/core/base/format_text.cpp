#include "base/format_text.h"

#include <ctime>

#include "base/text.h"

namespace kestrova {

namespace {

// A text of a few fields built in a fixed buffer. A scan formats two texts per listed row, so
// they are written digit by digit rather than through snprintf.
class ShortText {
public:
    // value in decimal with at least minDigits digits, zeros in front.
    ShortText& Decimal(std::uint32_t value, int minDigits = 1) {
        char16_t digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < minDigits && count < 10) digits[count++] = u'0';
        while (count > 0) text_[length_++] = digits[--count];
        return *this;
    }
    ShortText& Signed(std::int32_t value) {
        if (value < 0) text_[length_++] = u'-';
        // The magnitude in unsigned arithmetic, so that the lowest value has one too.
        return Decimal(value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value));
    }
    ShortText& Char(char16_t c) {
        text_[length_++] = c;
        return *this;
    }
    std::u16string Text() const { return std::u16string(text_, length_); }

private:
    char16_t text_[40];  // a sign, a year of ten digits, five fields of three and five signs
    std::size_t length_ = 0;
};

}  // namespace

std::u16string FormatSizeText(std::uint64_t size) {
    ShortText text;
    if (size < 1024) return text.Decimal(static_cast<std::uint32_t>(size)).Char(u' ').Text();
    if (size < 1048576)
        return text.Decimal(static_cast<std::uint32_t>(size / 1024)).Char(u' ').Char(u'K').Char(u'B').Text();
    return text.Decimal(static_cast<std::uint32_t>(size / 1048576)).Char(u' ').Char(u'M').Char(u'B').Text();
}

std::u16string FormatTimeText(const LocalTime& time) {
    if (!time.valid) return {};
    ShortText text;
    text.Signed(time.year).Char(u'.').Decimal(time.month, 2).Char(u'.').Decimal(time.day, 2).Char(u' ');
    text.Decimal(time.hour, 2).Char(u':').Decimal(time.minute, 2).Char(u':').Decimal(time.second, 2);
    return text.Text();
}

std::u16string FormatCountMessage(std::int64_t count) {
    return Widen(std::to_string(count)) + (count == 1 ? u" file found" : u" files found");
}

std::u16string FormatCancelledCountMessage(std::int64_t count) {
    return u"Cancelled: " + FormatCountMessage(count) + u" so far";
}

std::u16string FormatGroupedCount(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
        grouped += digits[at];
    }
    return Widen(grouped);
}

std::u16string FormatMegabytes(std::uint32_t megabytes) { return Widen(std::to_string(megabytes)) + u" MB"; }

LocalTime LocalTimeOf(std::int64_t unixSeconds) {
    LocalTime row;
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return row;
    row.year = local.tm_year + 1900;
    row.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    row.day = static_cast<std::uint8_t>(local.tm_mday);
    row.hour = static_cast<std::uint8_t>(local.tm_hour);
    row.minute = static_cast<std::uint8_t>(local.tm_min);
    row.second = static_cast<std::uint8_t>(local.tm_sec);
    row.valid = true;
    return row;
}

}  // namespace kestrova
