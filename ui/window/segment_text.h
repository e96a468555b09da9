// The segment that the user typed, checked before a sweep probes it.
#pragma once

#include <QString>
#include <optional>
#include <string>

// The segment the probes use for the entry's `typed` text: without the white
// space at both ends, and with the digits and full stops that a Chinese input
// method types (full-width digits and full stop, the ideographic full stop)
// in their ASCII forms. No value unless that is three decimal numbers from 0
// to 255 joined by full stops, none of two or more digits beginning with 0:
// ping reads fewer numbers as another address, a leading 0 as octal and
// anything else as a host name to look up.
std::optional<std::string> typed_segment(const QString& typed);
