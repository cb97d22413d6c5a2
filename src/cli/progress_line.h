// One line of progress on a terminal, redrawn in place: a bar, the percentage, the elapsed
// time and the time left, and what the operation says of itself, cut to the terminal's width
// so that a redraw never wraps into a new line (at 80 columns too).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrova::cli {

// The columns of the terminal stream is, 80 when it says none.
int TerminalColumns(std::FILE* stream);
// "0:07", "12:34", "1:02:03".
std::string DurationText(std::chrono::seconds duration);

// "512 B", "12.3 KiB", "4.0 MiB", "1.2 GiB".
std::string ByteAmountText(std::uint64_t bytes);
// "12.3 MiB of 40.0 MiB, 4.1 MiB/s" for bytes done of total in elapsed.
std::string ByteProgressText(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::duration elapsed);
// done * 1000 / total, 1000 for an empty total.
int Permille(std::uint64_t done, std::uint64_t total);

// The line as drawn at columns, without "\r": bar, percent, "1:02 elapsed, 0:30 left", then
// detail; nothing of it past columns - 1 (the last column would wrap on some terminals).
std::string ProgressText(int columns, int permille, std::chrono::seconds elapsed, const std::string& detail);

class ProgressLine {
public:
    explicit ProgressLine(std::FILE* stream) : stream_(stream) {}

    // The clock starts; nothing is drawn yet.
    void Start();
    // Draws position (0..1000) with detail; a draw that would change nothing is left out.
    void Draw(int permille, const std::string& detail);
    // Draws again when the elapsed time has moved on a second (a long step still counts).
    void Tick();
    // Ends the line as drawn, for a message under it; the next draw starts a new one.
    void LeaveLine();
    // Blanks the line, for what is printed next.
    void Clear();
    bool visible() const { return drawnWidth_ > 0; }

private:
    std::chrono::seconds Elapsed() const;

    std::FILE* stream_;
    std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point drawnAt_{};
    int permille_ = -1;
    std::string detail_;
    std::string drawn_;
    int drawnWidth_ = 0;
};

}  // namespace kestrova::cli
