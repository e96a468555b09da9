// What Windows' ping prints for one echo request, for the plan key "say=":
// "reply" (an echo reply), "unreachable" and "ttl_expired" (answers from a
// router that are no echo reply, yet after them Windows' ping exits with 0).
#pragma once

#include <stdexcept>
#include <string>

inline std::string windows_ping_output(const std::string& outcome, const std::string& address) {
  const std::string header = "\r\nPinging " + address + " with 32 bytes of data:\r\n";
  const std::string statistics =
      "\r\nPing statistics for " + address +
      ":\r\n    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n";
  if (outcome == "reply") {
    return header + "Reply from " + address + ": bytes=32 time<1ms TTL=128\r\n" + statistics +
           "Approximate round trip times in milli-seconds:\r\n"
           "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n";
  }
  if (outcome == "unreachable") {
    return header + "Reply from 198.18.0.1: Destination host unreachable.\r\n" + statistics;
  }
  if (outcome == "ttl_expired") {
    return header + "Reply from 198.18.0.1: TTL expired in transit.\r\n" + statistics;
  }
  throw std::invalid_argument("plan word \"say=" + outcome +
                              "\": needs reply, unreachable or ttl_expired");
}
