// The quantities a person types on the command line and in marker lines:
// durations ("90", "1.5s", "10m", "2h", "01:30:00.5") and byte counts
// ("0", "64M", "1GiB").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sandrel::record {

/// Seconds from "SECONDS" (with decimals), "Ns", "Nm", "Nh", "Nms" or
/// "[HH:]MM:SS[.fraction]"; empty for anything else or a negative time.
std::optional<double> ParseDuration(std::string_view text);

/// Bytes from "N", "NK", "NM", "NG" (powers of 1024; "KiB", "MB" and the
/// like are read the same way); empty for anything else.
std::optional<uint64_t> ParseBytes(std::string_view text);

} // namespace sandrel::record
