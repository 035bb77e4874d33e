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
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;              // minisign public key file, Base64; empty: updates unavailable
  std::vector<std::string> opener_allow;  // URL patterns, "*" matching the rest
};

// Builds the configuration record. Runs on its own thread with a large stack (see main).
AppConfig assemble_config();

// True when `url` is an HTTPS address matching one of `patterns`. A pattern is a literal
// "https://host/path" prefix, optionally ending in "*" (anything after, including nothing);
// without "*" the whole address must match. Addresses with user info, a port, or characters that
// could hide another host never match.
bool opener_allows(const std::vector<std::string>& patterns, std::string_view url);

}  // namespace brimvale
