// The compiled-in application configuration and the URL opener's allow list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brimvale {

inline constexpr std::string_view app_identifier = "dev.tolvanex.client";
inline constexpr std::string_view product_name = "Brimvale";
inline constexpr std::string_view app_version = "0.9.4";
inline constexpr std::string_view app_description =
    "A free, open-source RCON admin client for Rust game servers";

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // start page, relative to the embedded assets
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::vector<WindowConfig> windows;
  std::vector<std::string> update_endpoints;  // the update feed
  std::string update_pubkey;  // minisign public-key file, Base64; empty: updates are not set up
  std::vector<std::string> opener_allow;  // URL patterns, "*" matching the rest
};

// Builds the configuration record, with apply_update_overrides from the environment. Runs on its
// own thread with a large stack (see main).
AppConfig assemble_config();

// Names of the test overrides of the update feed and key.
inline constexpr const char* update_endpoint_env = "BRIMVALE_UPDATE_ENDPOINT";
inline constexpr const char* update_pubkey_env = "BRIMVALE_UPDATE_PUBKEY";

// http://127.0.0.1[:port]/... exactly: the only address an override may name.
bool is_loopback_http(std::string_view url);

// For tests: `endpoint` replaces the update feed, and `pubkey` (when given) the key, but only
// when `endpoint` is a loopback http address, so no copy can be pointed at another site and key.
// Null or other values change nothing.
void apply_update_overrides(AppConfig& config, const char* endpoint, const char* pubkey);

// True when `url` is an HTTPS address matching one of `patterns`. A pattern is a literal
// "https://host/path" prefix, optionally ending in "*" (anything after, including nothing);
// without "*" the whole address must match. Addresses with user info, a port, or characters that
// could hide another host never match.
bool opener_allows(const std::vector<std::string>& patterns, std::string_view url);

}  // namespace brimvale
