// The search for the echo reply marker in output that arrives in pieces.
#include "stream_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(StreamSearch, FindsTheTextWhereverThePiecesSplitIt) {
  const std::string output = "Pinging 127.0.0.1:\r\nReply from 127.0.0.1: bytes=32 TTL=128\r\n";
  for (std::size_t first = 0; first <= output.size(); ++first) {
    for (std::size_t second = first; second <= output.size(); ++second) {
      StreamSearch search("TTL=");
      search.feed(std::string_view(output).substr(0, first));
      search.feed(std::string_view(output).substr(first, second - first));
      search.feed(std::string_view(output).substr(second));
      EXPECT_TRUE(search.found()) << first << " " << second;
    }
  }
}

TEST(StreamSearch, FindsOnlyTheWholeTextInOrder) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"Reply from 198.18.0.1: TTL expired in transit."}, false},
      {{"TTL"}, false},
      {{"TTL", ""}, false},
      {{"ttl="}, false},
      {{"TTL", "x", "="}, false},
      {{"=LTT"}, false},
      {{"T", "T", "L", "="}, true},
      {{"TT", "TL="}, true},
      {{"TTTL", "="}, true},
      {{"TTL=", "more"}, true},
      {{std::string(1000000, 'x'), "TTL=", std::string(1000, 'y')}, true},
  };
  for (const auto& [pieces, found] : cases) {
    StreamSearch search("TTL=");
    std::string shown;
    for (const std::string& piece : pieces) {
      search.feed(piece);
      shown += "[" + piece.substr(0, 20) + "]";
    }
    EXPECT_EQ(search.found(), found) << shown;
  }
}

TEST(StreamSearch, EmptyTextIsFoundInAnyOutput) {
  StreamSearch search("");
  EXPECT_TRUE(search.found());
  search.feed("anything");
  EXPECT_TRUE(search.found());
}
