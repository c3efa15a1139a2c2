/*
 * Keeps one line on standard error up to date by writing over it. Each update records the count
 * and decides whether a redraw is due; drawing has the text built for the current width, then
 * remembers its length and count for the next redraw and for finishing. Nothing here locks, so one
 * bar's calls must not overlap.
 */
#include "progress.h"

#include <cstdio>

#include "common/command_line.h"
#include "common/signal_cleanup.h"

namespace quvelora::cli {
namespace {

constexpr long long kProgressThreshold = 4ll << 20;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kWidth = 40;
// Fewer marks than this tell nothing.
constexpr int kNarrowest = 10;

// duration_text is `seconds` as m:ss, or h:mm:ss from an hour on.
std::string duration_text(double seconds) {
    // Adding a half rounds to the nearest second: 59.6 shows as 1:00, and 3725 as 1:02:05.
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progress_text(long long done, long long total, double seconds, int columns) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.1f MiB/s", rate / (1 << 20));
    char text[160];
    // The test keeps a width of 0 from wrapping to a huge unsigned value; widths of 0 and 1 give
    // an empty line.
    const std::size_t fits = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (total <= 0 || done > total) {
        std::snprintf(text, sizeof text, "%lld MiB  %s", done >> 20, rate_text);
        return std::string(text).substr(0, fits);
    }
    // Division rounds down, so 100 % appears only when done equals total. For 5 of 8 MiB this is
    // 625, shown as 62 %, and fills 25 of 40 marks.
    const int permille = static_cast<int>(done * 1000 / total);
    const std::string left =
        rate > 0 ? duration_text(static_cast<double>(total - done) / rate) + " left" : "";
    std::snprintf(text, sizeof text, "%3d%% %lld/%lld MiB  %s  %s", permille / 10, done >> 20,
                  total >> 20, rate_text, left.c_str());
    const std::string figures = text;
    // "[", the marks, "] " and the figures.
    const int room = static_cast<int>(fits) - 3 - static_cast<int>(figures.size());
    const int width = room < kWidth ? room : kWidth;
    if (width < kNarrowest) return figures.substr(0, fits);
    const int filled = permille * width / 1000;
    std::string line = "[";
    for (int i = 0; i < width; ++i) line += i < filled ? '#' : '.';
    return line + "] " + figures;
}

progress_bar::progress_bar(long long total, bool wanted)
    : total_(total),
      enabled_(wanted && tools::is_terminal(stderr) && (total < 0 || total > kProgressThreshold)),
      columns_(enabled_ ? tools::terminal_columns() : 80) {}

void progress_bar::update(long long done) {
    done_ = done;
    if (!enabled_) return;
    // Of unknown size, or grown past its size: nothing until the threshold.
    if ((total_ <= 0 || done > total_) && done <= kProgressThreshold) return;
    const auto now = clock::now();
    // The first draw and the one that reaches the total are not held back. A skipped count stays
    // in done_ for finish to show.
    if (drawn_ && now - last_draw_ < kRedrawInterval && done != total_) return;
    last_draw_ = now;
    draw(done);
}

void progress_bar::draw(long long done) {
    const double seconds = std::chrono::duration<double>(clock::now() - start_).count();
    const std::string text = progress_text(done, total_, seconds, columns_);
    // Spaces cover what is left of a longer previous line.
    const std::size_t pad = drawn_width_ > text.size() ? drawn_width_ - text.size() : 0;
    // The empty string padded to pad prints that many spaces: after a line of 70 characters, one
    // of 66 is followed by 4.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    drawn_width_ = text.size();
    drawn_done_ = done;
    drawn_ = true;
    // A signal's message must start a line of its own.
    tools::set_open_line(true);
}

void progress_bar::finish() {
    if (!drawn_) return;
    if (drawn_done_ != done_) draw(done_);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    tools::set_open_line(false);
    // Makes a second call do nothing, so the line is ended once.
    drawn_ = false;
}

}  // namespace quvelora::cli
