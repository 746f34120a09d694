/*
 * Turns markers and problem lists from the report into JSON, adding keys in a fixed order and
 * omitting optional fields that are absent.
 */
#include "JsonParts.h"

namespace sandrel::tool {

Json MarkerJson(const avi::MarkerInfo &marker, std::optional<double> seconds) {
  Json j;
  j["time"] = marker.time;
  // Presence decides, so 0 seconds is still written.
  if (seconds)
    j["seconds"] = *seconds;
  if (marker.duration)
    j["duration"] = *marker.duration;
  if (marker.chapter)
    j["chapter"] = *marker.chapter;
  if (marker.comment)
    j["comment"] = *marker.comment;
  if (marker.href)
    j["href"] = *marker.href;
  if (marker.target)
    j["target"] = *marker.target;
  return j;
}

Json ProblemsJson(const std::vector<std::string> &messages,
                  const std::vector<uint64_t> &offsets,
                  const std::vector<std::string> &codes) {
  Json list = Json::array();
  // The messages set the length; offsets and codes must have at least as many entries.
  for (size_t k = 0; k < messages.size(); ++k) {
    list.push_back(
        {{"code", codes[k]}, {"offset", offsets[k]}, {"message", messages[k]}});
  }
  return list;
}

} // namespace sandrel::tool
