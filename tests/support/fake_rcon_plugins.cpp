// Fake plugin frameworks for the fake game server: lists in Oxide's text and Carbon's JSON, and actions.
#include "support/fake_rcon_plugins.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brimvale::test {
namespace {

using json = nlohmann::json;

// "1.2.3" as Carbon's version object.
json version_object(const std::string& version) {
  // Splits at dots into at most three numbers: "5.2.14" gives Major 5, Minor 2, Patch 14. "1.0"
  // stops after Minor, and any part after the third is ignored. std::stoll throws on a non-numeric
  // part.
  json object = json::object();
  const char* names[] = {"Major", "Minor", "Patch"};
  std::size_t start = 0;
  for (const char* name : names) {
    const auto dot = version.find('.', start);
    object[name] =
        std::stoll(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return object;
}

}  // namespace

std::vector<FakePlugin> default_fake_plugins() {
  // Positions matter: both list formats number each plugin by its place in this vector, counting
  // plugins of every state.
  return {
      {"AdminRadar", "Admin Radar", "5.1.5", "Some Author", FakePluginState::loaded, {}},
      {"BetterChat", "Better Chat", "5.2.14", "LaserHydra", FakePluginState::loaded, {}},
      {"Kits", "Kits", "4.4.0", "k1lly0u", FakePluginState::unloaded, {}},
      {"Broken", "Broken", "1.0.0", "Nobody", FakePluginState::failed,
       "Error while compiling: Broken.cs(12,4)"},
  };
}

FakePluginHost::FakePluginHost(std::string framework, std::vector<FakePlugin> plugins)
    : framework_(std::move(framework)), plugins_(std::move(plugins)) {}

std::vector<std::string> FakePluginHost::actions() const {
  // Returns a copy made under the lock, so a caller on another thread gets a stable snapshot.
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<FakePlugin> FakePluginHost::plugins() const {
  std::lock_guard lock(mutex_);
  return plugins_;
}

// Changes only the first plugin with that name, and always replaces its error, so the default
// argument clears an old one.
bool FakePluginHost::set_state(const std::string& name, FakePluginState state, std::string error) {
  std::lock_guard lock(mutex_);
  for (auto& p : plugins_) {
    if (p.name != name) continue;
    p.state = state;
    p.error = std::move(error);
    return true;
  }
  return false;
}

void FakePluginHost::set_plugins(std::vector<FakePlugin> plugins) {
  std::lock_guard lock(mutex_);
  plugins_ = std::move(plugins);
}

void FakePluginHost::refuse_next(FakeReply reply) {
  std::lock_guard lock(mutex_);
  // Only one refusal is held: a second call before the next action replaces the first.
  refusal_ = std::move(reply);
}

std::string FakePluginHost::oxide_list_text() const {
  std::lock_guard lock(mutex_);
  std::string text = fmt::format("Listing {} plugins:\n", plugins_.size());
  // number is the 1-based position in the whole list, so with the defaults Kits prints as "  03
  // Kits - Unloaded" and Broken as "  04 Broken.cs - Error while compiling: Broken.cs(12,4)".
  int number = 0;
  for (const auto& p : plugins_) {
    ++number;
    switch (p.state) {
      case FakePluginState::loaded:
        text += fmt::format("  {:02} \"{}\" ({}) by {} ({:.2f}s / {:.1f} MB) - {}.cs\n", number, p.title,
                            p.version, p.author, 0.01 * number, 0.5 * number, p.name);
        break;
      case FakePluginState::unloaded:
        text += fmt::format("  {:02} {} - Unloaded\n", number, p.name);
        break;
      case FakePluginState::failed:
        text += fmt::format("  {:02} {}.cs - {}\n", number, p.name, p.error);
        break;
    }
  }
  return text;
}

std::string FakePluginHost::carbon_list_json() const {
  std::lock_guard lock(mutex_);
  json loaded = json::array();
  json unloaded = json::array();
  json failed = json::array();
  // Numbered across all states, like the Oxide list, so the second default plugin reports
  // TotalHookTime 0.02 and TotalMemoryUsed 2048.
  int number = 0;
  for (const auto& p : plugins_) {
    ++number;
    switch (p.state) {
      case FakePluginState::loaded:
        loaded.push_back(json{{"Name", p.name},
                              {"Title", p.title},
                              {"Version", version_object(p.version)},
                              {"Author", p.author},
                              {"TotalHookTime", 0.01 * number},
                              {"TotalMemoryUsed", 1024 * number}});
        break;
      case FakePluginState::unloaded:
        unloaded.push_back("carbon/plugins/" + p.name + ".cs");
        break;
      case FakePluginState::failed:
        failed.push_back(json{{"File", "carbon/plugins/" + p.name + ".cs"},
                              {"Errors", json::array({json{{"Message", p.error}, {"Line", 12}}})}});
        break;
    }
  }
  // All loaded plugins go into a single group named "Default".
  json top = {{"Plugins", json::array({json{{"Name", "Default"}, {"Plugins", std::move(loaded)}}})},
              {"Unloaded", std::move(unloaded)},
              {"Failed", std::move(failed)}};
  return top.dump(2);
}

std::string FakePluginHost::act(const std::string& verb, const std::string& name) {
  std::lock_guard lock(mutex_);
  // "*" is accepted only with reload, which counts the loaded plugins without changing any of
  // them; the defaults give "Reloaded 2 plugins".
  if (name == "*") {
    if (verb != "reload") return "Usage: " + verb + " <name>";
    int count = 0;
    for (auto& p : plugins_) {
      if (p.state == FakePluginState::loaded) ++count;
    }
    return fmt::format("Reloaded {} plugins", count);
  }
  for (auto& p : plugins_) {
    if (p.name != name) continue;
    // A failed plugin can only be unloaded, and that request then answers "is not loaded", because
    // only a loaded plugin can be unloaded.
    if (p.state == FakePluginState::failed && verb != "unload")
      return "Plugin " + name + " failed to compile";
    if (verb == "unload") {
      if (p.state != FakePluginState::loaded) return "Plugin " + name + " is not loaded";
      p.state = FakePluginState::unloaded;
      return fmt::format("Unloaded plugin {} v{} by {}", p.title, p.version, p.author);
    }
    if (verb == "load" && p.state == FakePluginState::loaded) return "Plugin " + name + " is already loaded";
    // Reached by load of a plugin that is not loaded and by any reload, so reloading the unloaded
    // Kits loads it and answers "Reloaded plugin ...".
    p.state = FakePluginState::loaded;
    return fmt::format("{} plugin {} v{} by {}", verb == "load" ? "Loaded" : "Reloaded", p.title, p.version,
                       p.author);
  }
  return "Plugin " + name + " not found";
}

std::optional<std::vector<FakeReply>> FakePluginHost::answer(const FakeRequest& request) {
  // Any framework other than "oxide" or "carbon" gets an empty prefix and answers no request.
  const std::string prefix = framework_ == "oxide" ? "oxide." : framework_ == "carbon" ? "c." : "";
  if (prefix.empty() || !request.message.starts_with(prefix)) return std::nullopt;
  const std::string rest = request.message.substr(prefix.size());
  if (framework_ == "oxide" && rest == "plugins")
    return std::vector<FakeReply>{{.message = oxide_list_text()}};
  if (framework_ == "carbon" && rest == "plugins --json") {
    return std::vector<FakeReply>{{.message = carbon_list_json()}};
  }
  // An action needs a verb, then a space, then a name. "oxide.reload" alone falls through
  // unrecorded. Everything after the first space is the name, so "c.load A B" looks for "A B".
  const auto space = rest.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string verb = rest.substr(0, space);
  if (verb != "load" && verb != "unload" && verb != "reload") return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    actions_.push_back(request.message);
    if (refusal_) {
      std::vector<FakeReply> refused{std::move(*refusal_)};
      refusal_.reset();
      return refused;
    }
  }
  return std::vector<FakeReply>{{.message = act(verb, rest.substr(space + 1))}};
}

FakeRconHook with_fake_plugins(std::shared_ptr<FakePluginHost> host, FakeRconHook next) {
  // The closure shares ownership of the host, so a test that keeps the same pointer can read
  // actions() and change the plugins while the server runs.
  return [host = std::move(host),
          next = std::move(next)](const FakeRequest& request) -> std::optional<std::vector<FakeReply>> {
    // next answers first; the host sees only the requests that next leaves unanswered, or every
    // request when next is empty.
    if (next) {
      if (auto replies = next(request)) return replies;
    }
    return host->answer(request);
  };
}

FakeRconHook with_fake_plugins(const std::string& framework, FakeRconHook next) {
  // This host is reachable only through the hook, and it starts with the default plugins.
  return with_fake_plugins(std::make_shared<FakePluginHost>(framework), std::move(next));
}

}  // namespace brimvale::test
