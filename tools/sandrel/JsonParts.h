// The pieces of JSON that more than one subcommand prints, each built in
// one place so that every output shows it with the same keys in the same
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "avi/AviStructure.h"

namespace sandrel::tool {

using Json = nlohmann::ordered_json;

/// A marker: "time", then "seconds" when given (a time base is known),
/// then those of "duration", "chapter", "comment", "href" and "target" the
/// marker has.
Json MarkerJson(const avi::MarkerInfo &marker,
                std::optional<double> seconds = std::nullopt);

/// Problems or warnings as a list of {"code", "offset", "message"}, from
/// the report's parallel lists.
Json ProblemsJson(const std::vector<std::string> &messages,
                  const std::vector<uint64_t> &offsets,
                  const std::vector<std::string> &codes);

} // namespace sandrel::tool
