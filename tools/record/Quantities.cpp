// Parsing of durations and byte counts; see Quantities.h.
#include "Quantities.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace sandrel::record {
namespace {

// A non-negative decimal number that fills the whole text.
std::optional<double> Number(std::string_view text) {
  // Only a digit or a point may come first, which rules out signs, spaces, "inf" and "nan" before
  // from_chars sees them.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) ||
        text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use: "12x" parses as 12 and is refused here
  // because end falls short of the text.
  if (error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // Strictly longer, so a bare "s" does not count as a suffix and ends up refused by Number.
  return text.size() > suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<double> ParseDuration(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    // [HH:]MM:SS[.fraction]: minutes and seconds below 60 after the first.
    double total = 0;
    int fields = 0;
    while (true) {
      const size_t colon = text.find(':');
      const std::string_view field = text.substr(0, colon);
      const std::optional<double> value = Number(field);
      // The first field may pass 59 ("90:00" is 5400), later ones may not, and only the last may
      // have a fraction. An empty field, as in "1:", fails in Number.
      if (!value || (fields > 0 && *value >= 60) ||
          (colon != std::string_view::npos &&
           field.find('.') != std::string_view::npos)) {
        return std::nullopt;
      }
      // "1:02:03.5" goes 1, then 62, then 3723.5.
      total = total * 60 + *value;
      ++fields;
      if (colon == std::string_view::npos)
        break;
      text.remove_prefix(colon + 1);
    }
    return fields <= 3 ? std::optional<double>(total) : std::nullopt;
  }
  struct Unit {
    std::string_view suffix;
    double seconds;
  };
  // "ms" must stand before "s": otherwise "5ms" would match "s", leave "5m" for Number and be
  // refused.
  static constexpr Unit kUnits[] = {
      {"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};
  for (const Unit &unit : kUnits) {
    if (EndsWith(text, unit.suffix)) {
      const std::optional<double> value =
          Number(text.substr(0, text.size() - unit.suffix.size()));
      if (value)
        return *value * unit.seconds;
      if (unit.suffix == "ms")
        continue; // "5m" ends in "m", not "ms"
      return std::nullopt;
    }
  }
  return Number(text);
}

std::optional<uint64_t> ParseBytes(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[digits]))) {
    ++digits;
  }
  if (digits == 0)
    return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits,
                                            value);
  // A number too large for 64 bits gives an error here instead of a wrapped value.
  if (error != std::errc() || end != text.data() + digits)
    return std::nullopt;
  // Whatever follows the digits is the unit, so "1.5G" leaves ".5G" and is refused.
  std::string unit(text.substr(digits));
  for (char &c : unit)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int shift = 0;
  if (unit.empty() || unit == "B") {
    shift = 0;
  } else if (unit == "K" || unit == "KB" || unit == "KIB") {
    shift = 10;
  } else if (unit == "M" || unit == "MB" || unit == "MIB") {
    shift = 20;
  } else if (unit == "G" || unit == "GB" || unit == "GIB") {
    shift = 30;
  } else {
    return std::nullopt;
  }
  // Refuses a value whose top bits the shift would lose: with G the largest is 17179869183. "64M"
  // passes and gives 67108864.
  if (value > (UINT64_MAX >> shift))
    return std::nullopt;
  return value << shift;
}

} // namespace sandrel::record
