// Help that fits the terminal: CLI11 prints each description on one line, which a terminal
// breaks mid-word (one was 679 characters). This formatter breaks them between words, each
// option's description in its own column.
#pragma once

#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

namespace kestrova::cli {

// The width help is wrapped to: the terminal's when standard output is one; 0 (no wrapping)
// otherwise, so that what reads the help (the man page's generator, the shell's completion)
// finds an option or the exit statuses on one line, whatever terminal it was made in.
std::size_t HelpWidth();

// text broken between words into lines of at most width characters (a longer word keeps its
// own line); its own line breaks stay.
std::string WrapText(const std::string& text, std::size_t width);

class WrappingFormatter final : public CLI::Formatter {
public:
    // width 0: CLI11's own lines.
    explicit WrappingFormatter(std::size_t width);

    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_option_desc(const CLI::Option* option) const override;

private:
    std::size_t DescriptionWidth() const;

    std::size_t width_;
};

}  // namespace kestrova::cli
