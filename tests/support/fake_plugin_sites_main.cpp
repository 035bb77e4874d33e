// fake_plugin_sites: the fake uMod and Codefling sites as a program, for the end-to-end tests and
// for trying the update check by hand (point BRIMVALE_UMOD_BASE and BRIMVALE_CODEFLING_BASE at it).
//
// Prints "PORT <n>" once listening; both sites share that origin. The catalogue starts with
// versions for the fake game server's plugins: Admin Radar 5.2.0 and Better Chat 5.2.14 on uMod,
// Kits 4.5.0 on Codefling. Each stdin line is one JSON command, answered by one JSON line
// {"op":...,"ok":true,...} (or {"ok":false,"error":...}):
//   {"op":"umod","slug":"better-chat","name":"BetterChat","version":"5.2.14","url":"..."}
//   {"op":"codefling","fileName":"Kits.cs","version":"4.5.0","url":"..."}
//   {"op":"script","path":"/db/","status":500,"body":"...","delayMs":0,"silent":false}  next answer
//   {"op":"requests"} -> "requests": [{"path":..,"target":..}, ...]
// Exits on stdin EOF, SIGTERM or SIGINT.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_plugin_sites.hpp"
#include "support/scripted_program.hpp"

namespace {

using brimvale::test::FakeCodeflingFile;
using brimvale::test::FakeHttpMode;
using brimvale::test::FakeHttpResponse;
using brimvale::test::FakePluginSites;
using brimvale::test::FakeUmodPlugin;
using nlohmann::json;

std::optional<std::string> optional_text(const json& op, const char* key) {
  const auto it = op.find(key);
  if (it == op.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

json run(FakePluginSites& sites, const json& op) {
  const std::string name = op.at("op").get<std::string>();
  json answer = {{"op", name}, {"ok", true}};
  if (name == "umod") {
    sites.add_umod(FakeUmodPlugin{.slug = op.at("slug").get<std::string>(),
                                  .name = op.at("name").get<std::string>(),
                                  .version = optional_text(op, "version"),
                                  .url = op.value("url", "")});
  } else if (name == "codefling") {
    sites.add_codefling(FakeCodeflingFile{.file_name = op.at("fileName").get<std::string>(),
                                          .version = optional_text(op, "version"),
                                          .url = op.value("url", "")});
  } else if (name == "script") {
    FakeHttpResponse response{
        .status = op.value("status", 200),
        .body = op.value("body", ""),
        .delay = std::chrono::milliseconds(op.value("delayMs", 0)),
        .mode = op.value("silent", false) ? FakeHttpMode::silent : FakeHttpMode::normal};
    sites.script(op.at("path").get<std::string>(), {std::move(response)});
  } else if (name == "requests") {
    json list = json::array();
    for (const auto& r : sites.http().requests()) list.push_back({{"path", r.path}, {"target", r.target}});
    answer["requests"] = std::move(list);
  } else {
    throw std::invalid_argument("unknown op");
  }
  return answer;
}

}  // namespace

int main() {
  brimvale::test::exit_on_signals();
  std::unique_ptr<FakePluginSites> sites;
  try {
    sites = FakePluginSites::create();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  sites->add_umod({.slug = "admin-radar", .name = "AdminRadar", .version = "5.2.0"});
  sites->add_umod({.slug = "better-chat", .name = "BetterChat", .version = "5.2.14"});
  sites->add_codefling({.file_name = "Kits.cs", .version = "4.5.0"});
  brimvale::test::serve_stdin(sites->http().port(), [&](const json& op) { return run(*sites, op); });
  sites.reset();
  return 0;
}
