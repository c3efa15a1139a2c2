// The progress bar of the streaming cipher commands.
#ifndef QUVELORA_CLI_PROGRESS_H
#define QUVELORA_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace quvelora::cli {

// progress_text is the bar's line after `done` bytes of `total` (-1 when the
// size is unknown) in `seconds`: the bytes so far, the rate and, for a known
// size, the share done and the time left. An input that outgrew the size it
// had when opened is shown as of unknown size, so the share never passes
// 100 %. The line is shorter than `columns`, so that a terminal of that
// width never wraps it: the bar narrows first, and goes when even a few
// marks would not fit.
std::string progress_text(long long done, long long total, double seconds, int columns = 80);

// A progress bar on standard error, shown only when `wanted`, standard error
// is a terminal and the input is larger than a few MiB (or of unknown size
// and already past that). It is redrawn a few times a second at most, at the
// terminal's width when it was made.
class progress_bar {
  public:
    progress_bar(long long total, bool wanted);
    ~progress_bar() { finish(); }
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    void update(long long done);

  private:
    // draw writes the line for `done` over the previous one.
    void draw(long long done);
    // finish draws the final count if it was skipped and ends the bar's
    // line, so that what follows starts on its own.
    void finish();

    using clock = std::chrono::steady_clock;

    long long total_;
    bool enabled_;
    int columns_;
    bool drawn_ = false;
    long long done_ = 0, drawn_done_ = -1;
    std::size_t drawn_width_ = 0;
    clock::time_point start_ = clock::now(), last_draw_{};
};

}  // namespace quvelora::cli

#endif
