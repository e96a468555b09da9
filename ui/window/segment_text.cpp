#include "window/segment_text.h"

#include <string_view>

namespace {

// The ASCII digit or full stop that `c` stands for, or 0 for any other.
char ascii_digit_or_dot(char16_t c) {
  if ((c >= u'0' && c <= u'9') || c == u'.') return static_cast<char>(c);
  if (c >= u'\uff10' && c <= u'\uff19') return static_cast<char>('0' + (c - u'\uff10'));
  if (c == u'\uff0e' || c == u'\u3002') return '.';
  return 0;
}

bool is_octet(std::string_view number) {
  if (number.empty() || number.size() > 3) return false;
  if (number.size() > 1 && number.front() == '0') return false;
  int value = 0;
  for (char digit : number) value = value * 10 + (digit - '0');
  return value <= 255;
}

}  // namespace

std::optional<std::string> typed_segment(const QString& typed) {
  std::string segment;
  for (QChar c : typed.trimmed()) {
    const char ascii = ascii_digit_or_dot(c.unicode());
    if (ascii == 0) return std::nullopt;
    segment += ascii;
  }
  int numbers = 0;
  for (std::size_t start = 0; start <= segment.size(); ++numbers) {
    std::size_t end = segment.find('.', start);
    if (end == std::string::npos) end = segment.size();
    if (!is_octet(std::string_view(segment).substr(start, end - start))) return std::nullopt;
    start = end + 1;
  }
  if (numbers != 3) return std::nullopt;
  return segment;
}
