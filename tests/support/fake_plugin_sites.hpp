// Stand-ins for the uMod and Codefling plugin sites on one loopback port, with a catalogue of
// plugins and scripted misbehaviour.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http.hpp"

namespace brimvale::test {

// A plugin on uMod: its page is /plugins/<slug>.json and the search finds it by name.
struct FakeUmodPlugin {
  std::string slug;
  std::string name;
  std::optional<std::string> version;  // none: "latest_release_version" is null
  std::string url;                     // empty: "https://umod.org/plugins/<slug>"
};

// A file on Codefling, found by the lookup of its file name.
struct FakeCodeflingFile {
  std::string file_name;               // "BetterChat.cs"
  std::optional<std::string> version;  // none: "version" is null
  std::string url;                     // empty: "https://codefling.com/plugins/<file name>"
};

// Both sites: uMod's paths begin with /plugins/, Codefling's with /db/. Answers come from the
// catalogue (a missing page is a 404, a search or lookup without a match an empty list) unless a
// scripted answer for the path is waiting. Every method may be called from any thread.
class FakePluginSites {
 public:
  // `delay` holds back every catalogue answer by that much real time.
  static std::unique_ptr<FakePluginSites> create(std::chrono::milliseconds delay = {});
  virtual ~FakePluginSites() = default;

  // "http://127.0.0.1:<port>": the origin of both sites.
  virtual std::string origin() const = 0;

  virtual void add_umod(FakeUmodPlugin plugin) = 0;
  virtual void add_codefling(FakeCodeflingFile file) = 0;

  // The next requests for `path` get these answers, one each, in order; then the catalogue
  // answers again. Scripting a path again appends.
  virtual void script(std::string path, std::vector<FakeHttpResponse> answers) = 0;

  // The requests that arrived so far, and waiting for them.
  virtual FakeHttpServer& http() = 0;
};

// Paths of the three requests.
std::string umod_page_path(const std::string& slug);  // "/plugins/<slug>.json"
inline constexpr const char* umod_search_path = "/plugins/search.json";
inline constexpr const char* codefling_path = "/db/";

}  // namespace brimvale::test
