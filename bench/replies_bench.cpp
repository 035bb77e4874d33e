// Large replies of a game server: memory and time of each reader, alone and with the page's JSON.
//
// Each shape of reply (16 MiB unless said) is read in a child process of its own, so one run's
// allocations never colour the next: the child builds the reply, gives back free memory, resets its
// peak resident size, then reads (and writes the answer text as the page gets it). Reported: the
// peak resident growth divided by the reply's size, the resident growth left once the results are
// let go, and the time. Several rounds; min / median / max.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "players/players.hpp"
#include "plugins/plugins.hpp"

namespace {

using namespace brimvale;

constexpr std::size_t mib = 1024 * 1024;
int rounds = 3;  // REPLIES_BENCH_ROUNDS may change it

// A reply of about `size` bytes: `head`, then `item` repeated (separated by `separator`), then `tail`.
std::string repeated(std::string_view head, std::string_view item, std::string_view separator, std::string_view tail,
                     std::size_t size) {
  std::string text(head);
  text.reserve(size + item.size() + tail.size());
  while (text.size() + item.size() + separator.size() + tail.size() < size) {
    text += item;
    text += separator;
  }
  text += item;
  text += tail;
  return text;
}

// Carbon's list with every kind of entry: loaded plugins in groups, unloaded files and failures, many
// of them naming plugins listed before.
std::string carbon_mix(std::size_t size) {
  std::string loaded, unloaded, failed;
  int i = 0;
  while (loaded.size() + unloaded.size() + failed.size() < size) {
    const std::string name = "P" + std::to_string(i % 50000);
    loaded += R"({"Name":")" + name + R"(","Title":"Plugin )" + name + R"(","Version":{"Major":1,"Minor":2,"Patch":)" +
              std::to_string(i % 10) + R"(},"Author":"me","TotalHookTime":0.5},)";
    unloaded += "\"plugins/" + name + "x.cs\",";
    failed += R"({"File":"plugins/)" + name + R"(.cs","Errors":[{"Message":"CS1002"}]},)";
    ++i;
  }
  loaded.pop_back();
  unloaded.pop_back();
  failed.pop_back();
  return R"({"Plugins":[{"Name":"Core","Plugins":[)" + loaded + "]}],\"Unloaded\":[" + unloaded + "],\"Failed\":[" +
         failed + "]}";
}

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::string_view(field).size(), nullptr, 10);
  }
  return 0;
}

struct Figures {
  double peak_ratio = 0;    // peak resident growth / reply size
  double after_mib = 0;     // resident growth left afterwards
  double seconds = 0;
  bool ok = true;           // the reader gave what the shape expects
};

// Runs `work` on `reply` in a child process; `work` returns whether its result was as expected and
// lets go of everything it made before returning.
Figures measure(const std::function<std::string()>& make, const std::function<bool(const std::string&)>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Figures f;
    {
      const std::string reply = make();
      malloc_trim(0);
      { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here
      const std::size_t before = status_kib("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      f.ok = work(reply);
      f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::size_t peak = status_kib("VmHWM:");
      // What the program gives back once large replies stop coming (release_reply_memory), at once.
      malloc_trim(0);
      const std::size_t after = status_kib("VmRSS:");
      f.peak_ratio = (static_cast<double>(peak) - static_cast<double>(before)) * 1024.0 / static_cast<double>(reply.size());
      f.after_mib = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
    }
    if (write(fds[1], &f, sizeof f) != sizeof f) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  const bool read_all = read(fds[0], &f, sizeof f) == sizeof f;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all) f.ok = false;
  return f;
}

std::string spread(std::vector<double> values, const char* format) {
  std::sort(values.begin(), values.end());
  char text[128];
  std::snprintf(text, sizeof text, format, values.front(), values[values.size() / 2], values.back());
  return text;
}

struct Shape {
  std::string name;
  std::function<std::string()> make;
  std::function<bool(const std::string&)> reader;           // the reader alone
  std::function<bool(const std::string&)> with_page;        // the reader and the page's text; may be empty
};

// The text the page receives, as api_invoke writes it.
std::size_t page_text(std::vector<std::uint8_t> text) {
  const nlohmann::json answer = raw_json(std::move(text));
  return write_json(answer).size();
}

// As the commands answer: the records are let go once their text is written. A list refused for
// its length counts as expected when `refused` says so.
bool players_answer(const std::string& reply, bool refused) {
  auto list = players::parse_playerlist(reply);
  if (!list) return refused && list.error() == players::too_many_players_text;
  auto text = players::online_players_text(*list);
  *list = std::vector<players::OnlinePlayer>();
  return !refused && page_text(std::move(text)) > 0;
}

bool plugins_answer(Result<std::vector<plugins::Plugin>> list, bool refused) {
  if (!list) return refused && list.error() == plugins::too_many_plugins_text;
  auto text = plugins::plugins_text(*list);
  *list = std::vector<plugins::Plugin>();
  return !refused && page_text(std::move(text)) > 0;
}

bool bans_answer(const std::string& reply, bool refused) {
  auto list = players::parse_ban_list(reply);
  if (!list) return refused && list.error() == players::too_many_bans_text;
  auto text = players::bans_text(*list);
  *list = std::vector<players::ServerBan>();
  return !refused && page_text(std::move(text)) > 0;
}

// `count` entries made by `entry(i)`, joined by `separator` between `head` and `tail`.
std::string entries(std::string_view head, std::string_view separator, std::string_view tail, int count,
                    const std::function<std::string(int)>& entry) {
  std::string text(head);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += entry(i);
  }
  text += tail;
  return text;
}

// A name that brings 10,000 players to about `size` bytes.
std::string long_name(std::size_t size) { return std::string(size / players::max_online_players - 120, 'n'); }

void run(const Shape& shape) {
  for (int page = 0; page < 2; ++page) {
    const auto& work = page ? shape.with_page : shape.reader;
    if (!work) continue;
    std::vector<double> ratio, after, seconds;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
      const Figures f = measure(shape.make, work);
      ok = ok && f.ok;
      ratio.push_back(f.peak_ratio);
      after.push_back(f.after_mib);
      seconds.push_back(f.seconds);
    }
    std::printf("%-34s %-8s peak growth/size %s  left after (MiB) %s  seconds %s%s\n", shape.name.c_str(),
                page ? "+page" : "reader", spread(ratio, "%.1f / %.1f / %.1f").c_str(),
                spread(after, "%.1f / %.1f / %.1f").c_str(), spread(seconds, "%.2f / %.2f / %.2f").c_str(),
                ok ? "" : "  (UNEXPECTED RESULT)");
    std::fflush(stdout);
  }
}

}  // namespace

int main() {
  const std::size_t size = 16 * mib;
  const int most_players = static_cast<int>(players::max_online_players);
  const int most_plugins = static_cast<int>(plugins::max_plugins);
  const int most_bans = static_cast<int>(players::max_bans);
  // Lists of tiny entries beyond the limits are refused while they are read; the largest lists
  // the limits let through are read whole.
  const std::vector<Shape> shapes = {
      {"playerlist [[1],[1],...] (refused)", [=] { return repeated("[", "[1]", ",", "]", size); },
       [](const std::string& r) { return players_answer(r, true); }, {}},
      {"playerlist {\"SteamID\":1} (refused)", [=] { return repeated("[", R"({"SteamID":1})", ",", "]", size); },
       [](const std::string& r) { return players_answer(r, true); }, {}},
      {"oxide lines \"1 a - b\" (refused)", [=] { return repeated("", "1 a - b", "\n", "", size); },
       [](const std::string& r) { return plugins_answer(plugins::parse_oxide_plugins(r), true); }, {}},
      {"carbon \"Unloaded\":[\"a\",...] (refused)",
       [=] { return repeated(R"({"Unloaded":[)", R"("a")", ",", "]}", size); },
       [](const std::string& r) { return plugins_answer(plugins::parse_carbon_plugins(r), true); }, {}},
      {"carbon mix (refused)", [=] { return carbon_mix(size); },
       [](const std::string& r) { return plugins_answer(plugins::parse_carbon_plugins(r), true); }, {}},
      {"bans JSON tiny (refused)", [=] { return repeated("[", R"({"steamid":1})", ",", "]", size); },
       [](const std::string& r) { return bans_answer(r, true); }, {}},
      {"10,000 players, long names",
       [=] {
         const std::string name = long_name(size);
         return entries("[", ",", "]", most_players, [&](int i) {
           return R"({"SteamID":")" + std::to_string(76561199000000000 + i) + R"(","DisplayName":")" + name +
                  R"(","Ping":35,"Address":"203.0.113.7:5000","ConnectedSeconds":60,"Health":100})";
         });
       },
       [](const std::string& r) { return static_cast<bool>(players::parse_playerlist(r)); },
       [](const std::string& r) { return players_answer(r, false); }},
      {"10,000 oxide plugins",
       [=] {
         return entries("", "\n", "", most_plugins, [](int i) {
           const std::string n = std::to_string(i);
           return n + R"( "Plugin )" + n + R"(" (1.2.3) by Author (0.05s / 1.2 MB) - Plugin)" + n + ".cs";
         });
       },
       [](const std::string& r) { return static_cast<bool>(plugins::parse_oxide_plugins(r)); },
       [](const std::string& r) { return plugins_answer(plugins::parse_oxide_plugins(r), false); }},
      {"10,000 carbon plugins",
       [=] {
         return entries(R"({"Plugins":[{"Name":"Core","Plugins":[)", ",", "]}]}", most_plugins, [](int i) {
           const std::string n = std::to_string(i);
           return R"({"Name":"P)" + n + R"(","Title":"Plugin )" + n +
                  R"(","Version":{"Major":1,"Minor":2,"Patch":3},"Author":"me","TotalHookTime":0.5})";
         });
       },
       [](const std::string& r) { return static_cast<bool>(plugins::parse_carbon_plugins(r)); },
       [](const std::string& r) { return plugins_answer(plugins::parse_carbon_plugins(r), false); }},
      {"500,000 bans JSON",
       [=] {
         return entries("[", ",", "]", most_bans, [](int i) {
           return R"({"steamid":")" + std::to_string(76561199000000000 + i) +
                  R"(","username":"n","notes":"r","expiry":5})";
         });
       },
       [](const std::string& r) { return static_cast<bool>(players::parse_ban_list(r)); },
       [](const std::string& r) { return bans_answer(r, false); }},
      {"500,000 bans text",
       [=] {
         return entries("", "\n", "", most_bans, [](int i) {
           return std::to_string(i + 1) + " " + std::to_string(76561199000000000 + i) + R"( "n" "r" 5)";
         });
       },
       [](const std::string& r) { return static_cast<bool>(players::parse_ban_list(r)); },
       [](const std::string& r) { return bans_answer(r, false); }},
      {"strict document, fault at its end", [=] { return repeated("[", "[1]", ",", "] x", size); },
       [](const std::string& r) { return !parse_strict_json(r); }, {}},
      {"strict document 64 MiB, fault at end", [=] { return repeated("[", "[1]", ",", "] x", 64 * mib); },
       [](const std::string& r) { return !parse_strict_json(r); }, {}},
  };
  const char* only = std::getenv("REPLIES_BENCH_ONLY");  // runs the shapes whose name holds it
  if (const char* n = std::getenv("REPLIES_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(n));
  std::printf("replies of 16 MiB unless named by their count; %d rounds each, min / median / max\n", rounds);
  for (const Shape& shape : shapes) {
    if (only && shape.name.find(only) == std::string::npos) continue;
    run(shape);
  }
  return 0;
}
