#include "language/json_grammar.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Each function takes what it recognises from the front of `rest`.
using Rest = std::string_view;

bool take(Rest& rest, char c) {
  if (rest.empty() || rest.front() != c) return false;
  rest.remove_prefix(1);
  return true;
}

bool take_word(Rest& rest, std::string_view word) {
  if (!rest.starts_with(word)) return false;
  rest.remove_prefix(word.size());
  return true;
}

void skip_space(Rest& rest) {
  while (take(rest, ' ') || take(rest, '\t') || take(rest, '\n') || take(rest, '\r')) {
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool take_digits(Rest& rest) {
  std::size_t count = 0;
  while (count < rest.size() && is_digit(rest[count])) ++count;
  rest.remove_prefix(count);
  return count > 0;
}

bool take_number(Rest& rest) {
  take(rest, '-');
  // No leading zeros: a 0 ends the integer part.
  if (!take(rest, '0') && !take_digits(rest)) return false;
  if (take(rest, '.') && !take_digits(rest)) return false;
  if (take(rest, 'e') || take(rest, 'E')) {
    if (!take(rest, '+')) take(rest, '-');
    if (!take_digits(rest)) return false;
  }
  return true;
}

// Four hexadecimal digits.
std::optional<std::uint32_t> take_code_unit(Rest& rest) {
  if (rest.size() < 4) return std::nullopt;
  std::uint32_t unit = 0;
  for (const char c : rest.substr(0, 4)) {
    unit *= 16;
    if (is_digit(c)) {
      unit += c - '0';
    } else if (c >= 'a' && c <= 'f') {
      unit += c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      unit += c - 'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  rest.remove_prefix(4);
  return unit;
}

bool is_surrogate(std::uint32_t unit, std::uint32_t first) { return unit - first < 0x400; }

void append_utf8(std::string& text, std::uint32_t code_point) {
  const auto byte = [&](std::uint32_t value) { text += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | code_point >> 6);
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | code_point >> 12);
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | code_point >> 18);
    byte(0x80 | (code_point >> 12 & 0x3F));
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// What follows "\u": one code unit, or a surrogate pair written as two.
bool take_unicode_escape(Rest& rest, std::string* decoded) {
  const std::optional<std::uint32_t> unit = take_code_unit(rest);
  if (!unit) return false;
  std::uint32_t code_point = *unit;
  if (is_surrogate(*unit, 0xD800) && rest.starts_with("\\u")) {
    Rest after = rest.substr(2);
    const std::optional<std::uint32_t> low = take_code_unit(after);
    if (low && is_surrogate(*low, 0xDC00)) {
      code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      rest = after;
    }
  }
  if (is_surrogate(code_point, 0xD800) || is_surrogate(code_point, 0xDC00)) code_point = 0xFFFD;
  if (decoded != nullptr) append_utf8(*decoded, code_point);
  return true;
}

// One character of UTF-8 beyond ASCII, whose first byte `lead` is taken
// already: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool take_utf8_tail(Rest& rest, unsigned char lead, std::string* decoded) {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  if (rest.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) return false;
  }
  if (decoded != nullptr) {
    *decoded += static_cast<char>(lead);
    *decoded += rest.substr(0, length);
  }
  rest.remove_prefix(length);
  return true;
}

// A string; its content goes to `decoded` unless that is null.
bool take_string(Rest& rest, std::string* decoded) {
  if (!take(rest, '"')) return false;
  while (!rest.empty()) {
    const auto c = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c >= 0x80) {
      if (!take_utf8_tail(rest, c, decoded)) return false;
      continue;
    }
    if (c != '\\') {
      if (decoded != nullptr) *decoded += static_cast<char>(c);
      continue;
    }
    if (rest.empty()) return false;
    const char escape = rest.front();
    rest.remove_prefix(1);
    if (escape == 'u') {
      if (!take_unicode_escape(rest, decoded)) return false;
      continue;
    }
    constexpr std::string_view escapes = "\"\\/bfnrt";
    constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
    const std::size_t at = escapes.find(escape);
    if (at == std::string_view::npos) return false;
    if (decoded != nullptr) *decoded += meanings[at];
  }
  return false;
}

bool take_scalar(Rest& rest) {
  if (!rest.empty() && rest.front() == '"') return take_string(rest, nullptr);
  return take_word(rest, "true") || take_word(rest, "false") || take_word(rest, "null") ||
         take_number(rest);
}

struct Reading {
  bool is_json = false;
  std::optional<std::string> member;
};

// Reads the whole text without recursion, so that no depth of nesting can
// exhaust the stack, and notes the last top-level member named `wanted`.
Reading read(Rest rest, std::string_view wanted) {
  // What closes each array and object the reader is in, the innermost last.
  std::vector<char> closers;
  std::optional<std::string> member;
  bool at_wanted = false;
  // A member's name and its colon, which come before its value.
  const auto take_name = [&] {
    skip_space(rest);
    const bool top_level = closers.size() == 1;
    std::string name;
    if (!take_string(rest, top_level ? &name : nullptr)) return false;
    at_wanted = top_level && name == wanted;
    skip_space(rest);
    return take(rest, ':');
  };
  for (;;) {
    // A value, or the first element of an array or object.
    skip_space(rest);
    const bool is_wanted = std::exchange(at_wanted, false);
    if (is_wanted) member.reset();
    if (rest.starts_with('{') || rest.starts_with('[')) {
      const char close = rest.front() == '{' ? '}' : ']';
      rest.remove_prefix(1);
      skip_space(rest);
      if (!take(rest, close)) {
        closers.push_back(close);
        if (close == '}' && !take_name()) return {};
        continue;
      }
    } else if (is_wanted && rest.starts_with('"')) {
      std::string value;
      if (!take_string(rest, &value)) return {};
      member = std::move(value);
    } else if (!take_scalar(rest)) {
      return {};
    }
    // After a value: the next element, or the ends of arrays and objects.
    for (;;) {
      skip_space(rest);
      if (closers.empty()) return {rest.empty(), rest.empty() ? member : std::nullopt};
      if (take(rest, ',')) {
        if (closers.back() == '}' && !take_name()) return {};
        break;
      }
      if (!take(rest, closers.back())) return {};
      closers.pop_back();
    }
  }
}

}  // namespace

bool is_json_text(std::string_view text) { return read(text, {}).is_json; }

std::optional<std::string> top_level_string_member(std::string_view text, std::string_view name) {
  return read(text, name).member;
}
