/*
 * Breaks help text into lines that fit the terminal. The width HelpWidth finds is handed to the
 * formatter, whose overrides take CLI11's texts and pass them through WrapText. The description
 * and the footer get the full width; options and subcommands get what DescriptionWidth leaves
 * beside their names. A width of 0 goes through each of these steps as "no wrapping".
 */
#include "help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>

namespace kestrova::cli {

namespace {

constexpr std::size_t kDefaultWidth = 80;
// Below this a column of descriptions is more breaks than words.
constexpr std::size_t kNarrowestColumn = 24;

// Runs of blanks become one space, and width counts bytes. At width 10, "alpha beta gamma" keeps
// "alpha beta" together (5 + 1 + 4 = 10) and breaks before "gamma" (10 + 1 + 5 = 16).
void AppendWrapped(std::string& out, const std::string& line, std::size_t width) {
    std::size_t used = 0;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        if (used > 0 && used + 1 + word.size() > width) {
            out += '\n';
            used = 0;
        } else if (used > 0) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
    }
}

}  // namespace

std::size_t HelpWidth() {
    winsize size{};
    if (isatty(STDOUT_FILENO) == 0) return 0;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

std::string WrapText(const std::string& text, std::size_t width) {
    if (width == 0) return text;
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        AppendWrapped(out, text.substr(start, end - start), width);
        if (end == text.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

WrappingFormatter::WrappingFormatter(std::size_t width) : width_(width) {}

std::size_t WrappingFormatter::DescriptionWidth() const {
    const std::size_t column = get_column_width();
    if (width_ == 0) return 0;
    // Compared by addition first, since the unsigned subtraction would wrap round in a narrow
    // terminal. With a column of 30, width 80 leaves 50 and width 50 gets the floor of 24.
    return width_ > column + kNarrowestColumn ? width_ - column : kNarrowestColumn;
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
    // The base ends the description with blank lines, which stay.
    const std::string description = CLI::Formatter::make_description(app);
    const std::size_t text = description.find_last_not_of('\n');
    if (text == std::string::npos) return description;
    return WrapText(description.substr(0, text + 1), width_) + description.substr(text + 1);
}

std::string WrappingFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = CLI::Formatter::make_footer(app);
    // The empty footer is returned before size() - 1 could wrap round.
    return footer.empty() ? footer : WrapText(footer.substr(0, footer.size() - 1), width_) + "\n";
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), WrapText(sub->get_description(), DescriptionWidth()),
                             get_column_width());
    return out.str();
}

std::string WrappingFormatter::make_option_desc(const CLI::Option* option) const {
    return WrapText(CLI::Formatter::make_option_desc(option), DescriptionWidth());
}

}  // namespace kestrova::cli
