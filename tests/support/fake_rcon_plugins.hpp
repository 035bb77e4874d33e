// The plugin side of the fake game server: Oxide's and Carbon's plugin lists and plugin actions.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_rcon.hpp"

namespace brimvale::test {

enum class FakePluginState { loaded, unloaded, failed };

struct FakePlugin {
  std::string name;  // file stem
  std::string title;
  std::string version;
  std::string author;
  FakePluginState state = FakePluginState::loaded;
  std::string error;  // for failed plugins

  friend bool operator==(const FakePlugin&, const FakePlugin&) = default;
};

// Four plugins: two loaded (Admin Radar, Better Chat), one unloaded, one that failed to compile.
std::vector<FakePlugin> default_fake_plugins();

// A server's plugins under one framework ("oxide" or "carbon"). Answers "oxide.plugins" or
// "c.plugins --json" with the current list and the load, unload and reload commands of that
// framework's prefix by changing it, and records each action command. Any thread.
class FakePluginHost {
 public:
  explicit FakePluginHost(std::string framework, std::vector<FakePlugin> plugins = default_fake_plugins());

  // The replies for a plugin command of this framework; none for any other request.
  std::optional<std::vector<FakeReply>> answer(const FakeRequest& request);

  // The action commands received so far, in order, as sent ("oxide.unload AdminRadar").
  std::vector<std::string> actions() const;
  std::vector<FakePlugin> plugins() const;

  // Puts a plugin into a state, as a changed file would on the server; false for an unknown name.
  bool set_state(const std::string& name, FakePluginState state, std::string error = {});

  // Replaces the whole list, as installing and removing files on the server would.
  void set_plugins(std::vector<FakePlugin> plugins);

  // The next action command (only that one) is answered with `reply` and changes nothing, as a
  // framework that refuses an action does; its Type may be "Error" or any other.
  void refuse_next(FakeReply reply);

  // The list replies as the framework writes them.
  std::string oxide_list_text() const;
  std::string carbon_list_json() const;

 private:
  std::string act(const std::string& verb, const std::string& name);

  const std::string framework_;
  mutable std::mutex mutex_;
  std::vector<FakePlugin> plugins_;
  std::vector<std::string> actions_;
  std::optional<FakeReply> refusal_;
};

// A hook that lets `next` (may be empty) answer first and otherwise answers the plugin commands of
// `framework`; a "vanilla" server has no plugin commands.
FakeRconHook with_fake_plugins(std::shared_ptr<FakePluginHost> host, FakeRconHook next = {});
FakeRconHook with_fake_plugins(const std::string& framework, FakeRconHook next = {});

}  // namespace brimvale::test
