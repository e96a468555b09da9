#include "json_grammar.h"

namespace {

// As deep as Qt's reader goes.
constexpr int nesting_limit = 1024;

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

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

bool take_string(Rest& rest) {
  if (!take(rest, '"')) return false;
  while (!rest.empty()) {
    const unsigned char c = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c != '\\') continue;
    if (rest.empty()) return false;
    const char escape = rest.front();
    rest.remove_prefix(1);
    if (escape == 'u') {
      for (int i = 0; i < 4; ++i) {
        if (rest.empty() || !is_hex_digit(rest.front())) return false;
        rest.remove_prefix(1);
      }
    } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
      return false;
    }
  }
  return false;
}

bool take_value(Rest& rest, int depth);

// The elements of an object (`named`) or array after its opening bracket.
bool take_elements(Rest& rest, char close, bool named, int depth) {
  skip_space(rest);
  if (take(rest, close)) return true;
  do {
    skip_space(rest);
    if (named) {
      if (!take_string(rest)) return false;
      skip_space(rest);
      if (!take(rest, ':')) return false;
    }
    if (!take_value(rest, depth)) return false;
  } while (take(rest, ','));
  return take(rest, close);
}

// A value with the white space around it.
bool take_value(Rest& rest, int depth) {
  skip_space(rest);
  bool taken = false;
  if (take(rest, '{')) {
    taken = depth < nesting_limit && take_elements(rest, '}', true, depth + 1);
  } else if (take(rest, '[')) {
    taken = depth < nesting_limit && take_elements(rest, ']', false, depth + 1);
  } else if (!rest.empty() && rest.front() == '"') {
    taken = take_string(rest);
  } else {
    taken = take_word(rest, "true") || take_word(rest, "false") || take_word(rest, "null") ||
            take_number(rest);
  }
  skip_space(rest);
  return taken;
}

}  // namespace

bool is_json_text(std::string_view text) { return take_value(text, 0) && text.empty(); }
