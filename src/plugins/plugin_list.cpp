// What both plugin lists share: member lookup, file stems, numbers, the order and the JSON form.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
#include "platform/strict_json.hpp"
#include "platform/unicode.hpp"
#include "plugins/plugins.hpp"
#include "plugins/plugins_detail.hpp"

namespace brimvale::plugins {
namespace {

using json = nlohmann::json;

std::string_view status_word(PluginStatus status) {
  switch (status) {
    case PluginStatus::loaded:
      return "loaded";
    case PluginStatus::unloaded:
      return "unloaded";
    case PluginStatus::failed:
      return "failed";
  }
  return "failed";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// For a decimal text too large or too small for a double: whether it lies above 1 (then it
// becomes infinity, else zero), from the place of its first significant digit and its exponent.
bool overflows(std::string_view text) {
  std::size_t i = 0;
  long long magnitude = 0;  // decimal places of the first significant digit, relative to 1
  bool seen = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (seen || text[i] != '0') {
      seen = true;
      ++magnitude;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen) continue;
      seen = text[i] != '0';
      if (!seen) --magnitude;
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

std::string_view plugin_list_command(PluginFramework framework) noexcept {
  return framework == PluginFramework::oxide ? "oxide.plugins" : "c.plugins --json";
}

std::optional<double> read_decimal_float(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would also take a sign here and "nan(...)"; neither is a decimal float.
  if (text.empty() || text.front() == '+' || text.front() == '-' ||
      text.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

const json* field_ci(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  // Members are kept in bytewise key order, so the first match is the one wanted.
  for (const auto& [name, member] : value.items()) {
    if (platform::equals_ignoring_ascii_case(name, key)) return &member;
  }
  return nullptr;
}

std::string field_text(const json& value, std::string_view key) {
  const json* member = field_ci(value, key);
  if (!member) return {};
  if (member->is_string()) return member->get<std::string>();
  if (member->is_number()) return member->dump();
  return {};
}

std::string plugin_stem(std::string_view path) {
  if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (path.ends_with(".cs")) path.remove_suffix(3);
  return std::string(path);
}

bool plugin_order(const Plugin& a, const Plugin& b) {
  const std::string ta = platform::to_lower_unicode(a.title);
  const std::string tb = platform::to_lower_unicode(b.title);
  if (ta != tb) return ta < tb;
  return a.name < b.name;
}

void sort_plugins(std::vector<Plugin>& plugins) {
  // Lower-case each title once instead of on every comparison.
  std::vector<std::string> keys;
  keys.reserve(plugins.size());
  for (const Plugin& p : plugins) keys.push_back(platform::to_lower_unicode(p.title));
  std::vector<std::size_t> order(plugins.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares its bytes as unsigned values, so this is the bytewise order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return plugins[a].name < plugins[b].name;
  });
  keys = std::vector<std::string>();  // `= {}` would keep the capacity
  // Put each plugin in its place by following the permutation's cycles, so a long list is never
  // held twice.
  for (std::size_t start = 0; start < order.size(); ++start) {
    std::size_t at = start;
    while (order[at] != start) {
      std::swap(plugins[at], plugins[order[at]]);
      const std::size_t next = order[at];
      order[at] = at;
      at = next;
    }
    order[at] = at;
  }
}

json plugins_json(const std::vector<Plugin>& plugins) {
  json list = json::array();
  for (const Plugin& p : plugins) {
    json hook_time = nullptr;
    if (p.hook_time && std::isfinite(*p.hook_time)) hook_time = *p.hook_time;
    list.push_back(json{{"name", platform::page_text(p.name)},
                        {"title", platform::page_text(p.title)},
                        {"version", platform::page_text(p.version)},
                        {"author", platform::page_text(p.author)},
                        {"hookTime", std::move(hook_time)},
                        {"memory", p.memory ? json(platform::page_text(*p.memory)) : json(nullptr)},
                        {"status", status_word(p.status)},
                        {"error", p.error ? json(platform::page_text(*p.error)) : json(nullptr)}});
  }
  return list;
}

std::vector<std::uint8_t> plugins_text(const std::vector<Plugin>& plugins) {
  JsonTextWriter out;
  std::string scratch;  // a cut text
  const auto text = [&out, &scratch](std::string_view value) {
    out.string(platform::page_view(value, scratch));
  };
  const auto text_or_null = [&out, &text](const std::optional<std::string>& value) {
    if (value) {
      text(*value);
    } else {
      out.null();
    }
  };
  const auto bound = [](const std::optional<std::string>& value) {
    return value ? platform::page_text_bound(value->size()) : 0;
  };
  std::size_t bytes = 2;
  for (const Plugin& p : plugins) {
    bytes += 160 + platform::page_text_bound(p.name.size()) + platform::page_text_bound(p.title.size()) +
             platform::page_text_bound(p.version.size()) + platform::page_text_bound(p.author.size()) +
             bound(p.memory) + bound(p.error);
  }
  out.reserve(bytes);
  out.begin_array();
  for (const Plugin& p : plugins) {
    out.begin_object();
    out.key("author");
    text(p.author);
    out.key("error");
    text_or_null(p.error);
    out.key("hookTime");
    if (p.hook_time) {
      out.number(*p.hook_time);  // null when not finite
    } else {
      out.null();
    }
    out.key("memory");
    text_or_null(p.memory);
    out.key("name");
    text(p.name);
    out.key("status");
    out.string(status_word(p.status));
    out.key("title");
    text(p.title);
    out.key("version");
    text(p.version);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace brimvale::plugins
