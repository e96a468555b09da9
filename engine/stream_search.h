// Looks for one text in output that arrives in pieces of any size, the text
// possibly split across them, while keeping no more of the output than the
// text is long.
#pragma once

#include <string>
#include <string_view>

class StreamSearch final {
 public:
  // An empty text counts as found from the start. `wanted` must outlive this object.
  explicit StreamSearch(std::string_view wanted) : wanted(wanted), seen(wanted.empty()) {}

  void feed(std::string_view piece) {
    if (seen) return;
    window.append(piece);
    if (window.find(wanted) != std::string::npos) {
      seen = true;
      window.clear();
      return;
    }
    // Only a tail shorter than the text can still begin a match.
    const std::size_t keep = wanted.size() - 1;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }

  bool found() const { return seen; }

 private:
  std::string_view wanted;
  std::string window;
  bool seen;
};
