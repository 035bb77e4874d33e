// The update feed: which addresses are allowed, and what the feed document offers this build.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app_update/app_update.hpp"
#include "base/config.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::app_update {

bool allowed_address(std::string_view url, bool allow_loopback_http) {
  if (url.starts_with("https://") && url.size() > 8) return true;
  return allow_loopback_http && is_loopback_http(url);
}

// There are three outcomes: an empty optional when the feed offers nothing newer, an update when
// it does, and a failure when the feed or this build's version cannot be read.
Result<std::optional<AvailableUpdate>> read_feed(std::string_view body, std::string_view current_version,
                                                 bool allow_loopback_http) {
  auto doc = parse_strict_json(body);
  if (!doc) return fail("the update feed is not valid JSON: " + doc.error());
  if (!doc->is_object()) return fail("the update feed is not a JSON object");
  const auto version = doc->find("version");
  if (version == doc->end() || !version->is_string()) return fail("the update feed has no version");
  const auto offered = parse_semver(version->get<std::string>());
  if (!offered)
    return fail(fmt::format("the update feed's version \"{}\" is not a semantic version",
                            version->get<std::string>()));
  const auto current = parse_semver(current_version);
  if (!current) return fail(fmt::format("this build's version \"{}\" is not a semantic version", current_version));

  // This platform's entry, checked whether or not it is newer: a feed that names us must name
  // a package and its signature.
  const nlohmann::json* entry = nullptr;
  // The platforms object is optional. When present, it and this platform's entry are checked
  // before the versions are compared, so a malformed entry fails even in a feed that is not newer.
  if (const auto platforms = doc->find("platforms"); platforms != doc->end()) {
    if (!platforms->is_object()) return fail("the update feed's platforms are not an object");
    if (const auto it = platforms->find(platform_key); it != platforms->end()) {
      if (!it->is_object()) return fail(fmt::format("the update feed's {} entry is not an object", platform_key));
      for (const char* key : {"url", "signature"}) {
        const auto member = it->find(key);
        if (member == it->end() || !member->is_string())
          return fail(fmt::format("the update feed's {} entry has no \"{}\"", platform_key, key));
      }
      entry = &*it;
    }
  }

  // An equal or older offer ends here with no update, whether or not this platform has an entry.
  // For example, offered 1.4.0 against current 1.4.0 compares to 0 and returns empty.
  if (compare_semver(*offered, *current) <= 0) return std::optional<AvailableUpdate>();
  if (!entry) return fail(fmt::format("the update feed has no package for {}", platform_key));
  AvailableUpdate update;
  update.version = offered->text;
  update.current = std::string(current_version);
  // These reads cannot meet a missing or non-string member, because the loop above already
  // required both.
  update.url = (*entry)["url"].get<std::string>();
  update.signature = (*entry)["signature"].get<std::string>();
  // The address is judged only for a newer offer, so a feed that is not newer is never refused for
  // its package address.
  if (!allowed_address(update.url, allow_loopback_http))
    return fail("the package address in the update feed is not HTTPS");
  return std::optional<AvailableUpdate>(std::move(update));
}

}  // namespace brimvale::app_update
