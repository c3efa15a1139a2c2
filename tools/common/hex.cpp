/*
 * Converts between bytes and hex text in both directions, with trim_line to clean up text before
 * it goes to parse_hex, which itself skips nothing.
 */
#include "hex.h"

namespace quvelora::tools {
namespace {

int digit_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

// Empty text has an even count and gives an empty buffer, not nullopt, so a caller that needs a
// certain length must check it.
std::optional<secret_bytes> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    // On a bad digit `out` wipes the digits so far, which may be most of a key.
    secret_bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = digit_value(text[2 * i]);
        const int lo = digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "7f" gives 7 << 4 | 15, which is 127.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::string_view trim_line(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    // Leading blanks stay, so parse_hex then refuses the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string to_hex(const std::uint8_t* data, std::size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * len);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

}  // namespace quvelora::tools
