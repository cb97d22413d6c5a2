#include "progress_line.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>

namespace kestrova::cli {

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kWidestBar = 40;
constexpr int kNarrowestBar = 10;

// Characters (not UTF-8 bytes) of text.
int Characters(const std::string& text) {
    return static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// text cut to at most columns characters, never inside a UTF-8 sequence.
std::string CutTo(const std::string& text, int columns) {
    int count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (count == columns) return text.substr(0, at);
        ++count;
    }
    return text;
}

}  // namespace

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

std::string DurationText(std::chrono::seconds duration) {
    const long long total = std::max<long long>(0, duration.count());
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string ByteAmountText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double amount = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (amount >= 1024 && unit + 1 < std::size(kUnits)) {
        amount /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", amount, kUnits[unit]);
    return text;
}

std::string ByteProgressText(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::duration elapsed) {
    std::string text = ByteAmountText(done) + " of " + ByteAmountText(total);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds >= 0.5)
        text += ", " + ByteAmountText(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "/s";
    return text;
}

int Permille(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) return 1000;
    return static_cast<int>(static_cast<long double>(done) * 1000 / static_cast<long double>(total));
}

std::string ProgressText(int columns, int permille, std::chrono::seconds elapsed, const std::string& detail) {
    permille = std::clamp(permille, 0, 1000);
    // The time left once there is something to judge by: the rate so far, kept up.
    std::string left;
    if (permille >= 10 && elapsed.count() > 0)
        left = DurationText(std::chrono::seconds(elapsed.count() * (1000 - permille) / permille)) + " left";
    // Sized for any int, though permille is 0-1000: the sanitizer build's range analysis
    // does not see the clamp.
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
    const int usable = std::max(columns - 1, 1);
    // "[bar] 42%  " around the times.
    const auto around = [](const std::string& times, int bar) { return bar + 2 + 1 + 4 + 2 + Characters(times); };
    std::string times = DurationText(elapsed) + " elapsed" + (left.empty() ? "" : ", " + left);
    // A narrow terminal gets the times without their words before the bar goes below its narrowest.
    if (around(times, kNarrowestBar) > usable) times = DurationText(elapsed) + (left.empty() ? "" : ", " + left);
    // The bar gives way to the detail, down to its narrowest; the detail is cut last.
    const int detailWidth = detail.empty() ? 0 : 2 + Characters(detail);
    const int bar = std::clamp(usable - around(times, 0) - detailWidth, kNarrowestBar, kWidestBar);
    const int filled = permille * bar / 1000;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(bar - filled), ' ') + "] " + percent + "  " + times;
    if (!detail.empty()) line += "  " + detail;
    return CutTo(line, usable);
}

void ProgressLine::Start() {
    start_ = std::chrono::steady_clock::now();
    permille_ = -1;
    drawn_.clear();
}

std::chrono::seconds ProgressLine::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
}

void ProgressLine::Draw(int permille, const std::string& detail) {
    permille_ = permille;
    detail_ = detail;
    drawnAt_ = std::chrono::steady_clock::now();
    const std::string line = ProgressText(TerminalColumns(stream_), permille, Elapsed(), detail);
    if (line == drawn_) return;
    const int width = Characters(line);
    // A shorter line than the last leaves no old characters behind.
    std::fprintf(stream_, "\r%s%*s", line.c_str(), std::max(0, drawnWidth_ - width), "");
    if (drawnWidth_ > width) std::fprintf(stream_, "\r%s", line.c_str());
    std::fflush(stream_);
    drawn_ = line;
    drawnWidth_ = width;
}

void ProgressLine::Tick() {
    // Pumps come thousands of times a second; the clock is looked at, the line is not redrawn.
    if (permille_ < 0 || std::chrono::steady_clock::now() - drawnAt_ < std::chrono::milliseconds(250)) return;
    Draw(permille_, detail_);
}

void ProgressLine::LeaveLine() {
    std::fputc('\n', stream_);
    drawnWidth_ = 0;
    drawn_.clear();
}

void ProgressLine::Clear() {
    if (drawnWidth_ > 0) {
        std::fprintf(stream_, "\r%*s\r", drawnWidth_, "");
        std::fflush(stream_);
    }
    drawnWidth_ = 0;
    drawn_.clear();
    permille_ = -1;
}

}  // namespace kestrova::cli
