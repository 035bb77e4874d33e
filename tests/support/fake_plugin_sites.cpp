// Fake uMod and Codefling: a catalogue of plugins served as the sites' JSON replies.
#include "support/fake_plugin_sites.hpp"

#include <cctype>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace brimvale::test {
namespace {

using json = nlohmann::json;

// Lowers ASCII letters byte by byte; other bytes are left unchanged.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A query value as a browser's form sends it, decoded.
std::string form_decode(std::string_view text) {
  // '+' becomes a space and "%XX" the byte it encodes; a '%' without two hex digits after it is
  // copied as it stands. "a%2Cb+c" becomes "a,b c".
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first pair with this key, decoded; a missing key gives an empty string.
std::string query_value(const FakeHttpRequest& request, std::string_view key) {
  for (const auto& [k, v] : request.query()) {
    if (k == key) return form_decode(v);
  }
  return {};
}

// "downloads" is a fixed figure, and title repeats the name.
json umod_json(const FakeUmodPlugin& p) {
  return json{{"name", p.name},
              {"title", p.name},
              {"url", p.url.empty() ? "https://umod.org/plugins/" + p.slug : p.url},
              {"latest_release_version", p.version ? json(*p.version) : json(nullptr)},
              {"downloads", 1234}};
}

json codefling_json(const FakeCodeflingFile& f) {
  return json{{"fileName", f.file_name},
              {"url", f.url.empty() ? "https://codefling.com/plugins/" + f.file_name : f.url},
              {"version", f.version ? json(*f.version) : json(nullptr)},
              {"id", 42}};
}

// Installs a hook so the catalogue answers every request; because the hook always returns an
// answer, the HTTP server's own on and set_default answers are never reached.
class Sites final : public FakePluginSites {
 public:
  explicit Sites(std::chrono::milliseconds delay) : delay_(delay), http_(FakeHttpServer::create()) {
    http_->set_hook([this](const FakeHttpRequest& request) { return answer(request); });
  }
  // Removes the hook first, so no request reaches this object while it is being destroyed.
  ~Sites() override { http_->set_hook({}); }

  std::string origin() const override { return http_->origin(); }

  void add_umod(FakeUmodPlugin plugin) override {
    std::lock_guard lock(mutex_);
    umod_.push_back(std::move(plugin));
  }
  void add_codefling(FakeCodeflingFile file) override {
    std::lock_guard lock(mutex_);
    codefling_.push_back(std::move(file));
  }
  void script(std::string path, std::vector<FakeHttpResponse> answers) override {
    std::lock_guard lock(mutex_);
    auto& queue = scripted_[std::move(path)];
    for (auto& a : answers) queue.push_back(std::move(a));
  }
  FakeHttpServer& http() override { return *http_; }

 private:
  // Runs with mutex_ held, from answer.
  FakeHttpResponse catalogue(const FakeHttpRequest& request) const {
    if (request.path == umod_search_path) {
      const std::string wanted = lower(query_value(request, "query"));
      json data = json::array();
      for (const auto& p : umod_) {
        // The uMod search matches a case-insensitive substring of the name; an empty or missing
        // query matches nothing.
        if (!wanted.empty() && lower(p.name).find(wanted) != std::string::npos) data.push_back(umod_json(p));
      }
      return fake_json(json{{"data", std::move(data)}, {"current_page", 1}, {"last_page", 1}}.dump());
    }
    if (request.path == codefling_path) {
      const std::string wanted = lower(query_value(request, "filename"));
      json files = json::array();
      for (const auto& f : codefling_) {
        // A Codefling lookup needs the whole file name, with case ignored: "kits.cs" finds
        // "Kits.cs".
        if (lower(f.file_name) == wanted) files.push_back(codefling_json(f));
      }
      return fake_json(files.dump());
    }
    for (const auto& p : umod_) {
      if (request.path == umod_page_path(p.slug)) return fake_json(umod_json(p).dump());
    }
    return fake_json(R"({"message":"Not found"})", 404);
  }

  // A waiting scripted answer wins and is used up, keeping its own delay; only catalogue answers
  // get delay_.
  std::optional<FakeHttpResponse> answer(const FakeHttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto it = scripted_.find(request.path); it != scripted_.end() && !it->second.empty()) {
      FakeHttpResponse scripted = std::move(it->second.front());
      it->second.pop_front();
      return scripted;
    }
    FakeHttpResponse response = catalogue(request);
    response.delay = delay_;
    return response;
  }

  const std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::vector<FakeUmodPlugin> umod_;
  std::vector<FakeCodeflingFile> codefling_;
  std::map<std::string, std::deque<FakeHttpResponse>> scripted_;
  std::unique_ptr<FakeHttpServer> http_;  // last: stops before the catalogue goes
};

}  // namespace

// "better-chat" gives "/plugins/better-chat.json".
std::string umod_page_path(const std::string& slug) { return "/plugins/" + slug + ".json"; }

// The default delay is zero, so catalogue answers are not held back.
std::unique_ptr<FakePluginSites> FakePluginSites::create(std::chrono::milliseconds delay) {
  return std::make_unique<Sites>(delay);
}

}  // namespace brimvale::test
