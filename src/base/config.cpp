// The compiled-in application configuration.
#include "base/config.hpp"

#include <algorithm>
#include <cstdlib>

namespace brimvale {

// The fixed values come first, so the environment overrides applied last can replace the feed and
// key.
AppConfig assemble_config() {
  AppConfig config;
  config.identifier = std::string(app_identifier);
  config.product_name = std::string(product_name);
  config.version = std::string(app_version);
  config.description = std::string(app_description);
  config.windows.push_back(WindowConfig{"main", "Brimvale", "index.html", 1200, 760, 900, 560});
  config.update_endpoints = {"https://tolvanex.dev/brimvale/latest.json"};
  // The maker's minisign public key goes here; until then updates answer that they are not set up.
  config.update_pubkey = "";
  config.opener_allow = {
      "https://tolvanex.dev/*",
      "https://github.com/tolvanex/brimvale",
      "https://github.com/tolvanex/brimvale/*",
      "https://umod.org/plugins/*",
      "https://codefling.com/*",
      "https://steamcommunity.com/*",
  };
  // getenv gives null for an unset variable, and apply_update_overrides then leaves the record
  // unchanged.
  apply_update_overrides(config, std::getenv(update_endpoint_env), std::getenv(update_pubkey_env));
  return config;
}

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view origin = "http://127.0.0.1";
  if (!url.starts_with(origin)) return false;
  url.remove_prefix(origin.size());
  if (url.starts_with(':')) {
    url.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
    if (digits == 0 || digits > 5) return false;
    url.remove_prefix(digits);
  }
  return url.starts_with('/');
}

void apply_update_overrides(AppConfig& config, const char* endpoint, const char* pubkey) {
  // A key given without a loopback endpoint is ignored as well, because both are checked together
  // here.
  if (!endpoint || !is_loopback_http(endpoint)) return;
  config.update_endpoints = {endpoint};
  if (pubkey) config.update_pubkey = pubkey;
}

namespace {

// The authority part of an https URL, or empty when the URL is not plain https://host/...
std::string_view https_authority(std::string_view url, std::string_view& rest) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return {};
  }
  url.remove_prefix(scheme.size());
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  return authority;
}

// Rejects control bytes, space, DEL and backslash. Bytes from 0x80 up pass through unchanged.
bool safe_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; });
}

// A "." or ".." segment (also percent-encoded) in the path: the browser would resolve it and
// could leave the allowed prefix (github.com/tolvanex/brimvale/../../other).
bool has_dot_segment(std::string_view rest) {
  // Only the path before any query or fragment is checked. "%2e" and "%2E" count as '.', so
  // "/a/%2E%2e/b" holds a ".." segment. The last segment is checked after the loop, because no '/'
  // follows it.
  const std::size_t end = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, end);
  std::string segment;
  auto is_dots = [](const std::string& s) { return s == "." || s == ".."; };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') {
      if (is_dots(segment)) return true;
      segment.clear();
    } else if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
               (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      segment.push_back('.');
      i += 2;
    } else {
      segment.push_back(path[i]);
    }
  }
  return is_dots(segment);
}

}  // namespace

bool opener_allows(const std::vector<std::string>& patterns, std::string_view url) {
  if (!safe_text(url)) return false;
  std::string_view rest;
  std::string_view authority = https_authority(url, rest);
  if (authority.empty() || authority.find_first_of("@:") != std::string_view::npos) return false;
  if (has_dot_segment(rest)) return false;
  // Only the scheme and host are lowercased, and the path keeps its case, so patterns must spell
  // scheme and host in lowercase to match.
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  std::string normal = "https://" + host + std::string(rest);
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && pattern.back() == '*') {
      std::string_view prefix(pattern.data(), pattern.size() - 1);
      if (normal.starts_with(prefix)) return true;
    } else if (normal == pattern) {
      return true;
    }
  }
  return false;
}

}  // namespace brimvale
