// fake_rcon_server: the fake WebRcon server as a program, scripted by JSON lines on stdin, for the
// end-to-end tests and for trying the client by hand.
//
// Prints "PORT <n>" once listening. Then each stdin line is one JSON command, answered by one JSON
// line {"op":...,"ok":true,...} (or {"ok":false,"error":...}); "to" (a connection number, 1 for the
// first accepted) limits a command to one connection, else it goes to every open session:
//   {"op":"push","message":"...","type":"Generic","identifier":0}          console line   -> "sent"
//       "repeat":"x","count":N appends N copies of "x" to the message (a long line without sending
//       it through the pipe); "fragment":N sends it in frames of N bytes, as the game server does
//   {"op":"chat","message":"hi","username":"Ann","userId":"7656...","color":"#5af","channel":0,"time":T}
//   {"op":"reply","command":"x","message":"...","type":"Generic","delayMs":0,"copies":1,
//    "identifier":N,"held":false,"prefix":false}                            script a command
//   {"op":"default","message":"Command not found: {command}","type":"Generic"}  (message null: silence)
//   {"op":"release"}                                                        send held replies
//   {"op":"burst","count":N,"message":"line {n}","type":"Generic"}
//   {"op":"prepare","count":N,"message":"line {n}","type":"Generic"}   build a burst ahead
//   {"op":"fire"}                            send the prepared burst (built once, sent any number of times)
//   {"op":"raw","text":"...","binary":false}                                any text or binary frame
//   {"op":"close","code":1000,"reason":"..."}  (code null: empty payload)    close frame
//   {"op":"drop","reset":true}                                              end TCP at once
//   {"op":"password","value":"..."}   {"op":"mode","mode":"normal|refuse|status|close|silent","status":401}
//   {"op":"stats"} -> connections, handshakes, sessions, open, requests, frames
//   {"op":"requests"} -> "requests": [...]   {"op":"handshakes"} -> "handshakes": [...]
//   {"op":"players","count":N}   {"op":"bans","json":true}   (see fake_rcon_players.hpp)
//   {"op":"plugin","name":"AdminRadar","state":"loaded|unloaded|failed","error":"..."}   (Oxide and Carbon)
//   {"op":"plugins","plugins":[{"name","title","version","author","state","error"}],"count":N}
//       replaces the whole list: the plugins given (a name may repeat), then N loaded ones "Extra001"...
//   {"op":"pluginRefuse","message":"...","type":"Error"}   the next plugin action is answered with
//       that reply and changes nothing (type defaults to "Generic")
//   {"op":"generate","command":"playerlist","shape":"player_arrays","bytes":N,"count":N}
//       answers the command (before anything else, plugin lists included) with a generated list
//       (shapes and sizes in fake_rcon_large.hpp; "bytes" is its size inside the message) -> entries,
//       bytes (of the text), messageBytes; "shape":null answers the command as before again
//   {"op":"generate","command":"serverinfo","text":"{\"Hostname\":\"{fill}\"}","fill":"x","count":N}
//       answers the command the same way with `text`, each "{fill}" in it N copies of `fill`
//       (filled_reply) -> bytes
//       either form takes "frame":N: the message is sent in frames of at most N bytes of its text
// Exits on stdin EOF, SIGTERM or SIGINT.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "support/fake_rcon.hpp"
#include "support/fake_rcon_large.hpp"
#include "support/fake_rcon_players.hpp"
#include "support/fake_rcon_plugins.hpp"
#include "support/scripted_program.hpp"

namespace {

using brimvale::test::FakeChat;
using brimvale::test::FakeClose;
using brimvale::test::FakeMessage;
using brimvale::test::FakeRconHook;
using brimvale::test::FakeRconOptions;
using brimvale::test::FakeRconServer;
using brimvale::test::FakeReply;
using brimvale::test::FakeRequest;
using brimvale::test::HandshakeMode;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: fake_rcon_server [--port N] [--password TEXT] [--bind 127.0.0.1|::1]\n"
    "                        [--framework oxide|carbon|vanilla] [--mode normal|refuse|status|close|silent]\n"
    "                        [--status CODE] [--compact] [--verbose]\n"
    "Prints \"PORT <n>\" once listening, then takes JSON-line commands on stdin (see fake_rcon_main.cpp).\n";

// The game server writes its JSON replies indented.
const char* kServerInfo = R"({
  "Hostname": "Brimvale Test Server | Weekly",
  "MaxPlayers": 100,
  "Players": 2,
  "Queued": 0,
  "Joining": 1,
  "ReservedSlots": 0,
  "EntityCount": 184327,
  "GameTime": "11/07/2024 14:32:05",
  "Uptime": 5423,
  "Map": "Procedural Map",
  "Framerate": 59.0,
  "Memory": 6214,
  "MemoryUsageSystem": 11873,
  "Collections": 412,
  "NetworkIn": 48211,
  "NetworkOut": 183734,
  "Restarting": false,
  "SaveCreatedTime": "11/07/2024 06:00:12",
  "Version": 2589,
  "Protocol": "2589.249.1"
})";

const char* kPlayerList = R"([
  {
    "SteamID": "76561198000000001",
    "OwnerSteamID": "0",
    "DisplayName": "Ann",
    "Ping": 35,
    "Address": "203.0.113.7:50123",
    "ConnectedSeconds": 3780,
    "VoiationLevel": 0.0,
    "CurrentLevel": 0.0,
    "UnspentXp": 0.0,
    "Health": 87.5
  },
  {
    "SteamID": "76561198000000002",
    "OwnerSteamID": "0",
    "DisplayName": "Bo [NL]",
    "Ping": 61,
    "Address": "198.51.100.4:61002",
    "ConnectedSeconds": 412,
    "VoiationLevel": 0.0,
    "CurrentLevel": 0.0,
    "UnspentXp": 0.0,
    "Health": 100.0
  }
])";

const char* kStatus =
    "hostname: Brimvale Test Server | Weekly\n"
    "version : 2589 secure (secure mode enabled, connected to Steam3)\n"
    "map     : Procedural Map\n"
    "players : 2 (100 max) (0 queued) (1 joining)\n"
    "\n"
    "id                name      ping connected addr               owner violation kicks\n"
    "76561198000000001 \"Ann\"     35   3780s     203.0.113.7:50123        0.0       0\n"
    "76561198000000002 \"Bo [NL]\" 61   412s      198.51.100.4:61002       0.0       0\n";

const char* kOxideVersion =
    "Protocol: 2589.249.1\n"
    "Build Date: 11/07/2024 17:22:44\n"
    "Unity Version: 2022.3.41f1\n"
    "Changeset: 5812277\n"
    "Branch: release\n"
    "Oxide.Rust Version: 2.0.6526\n"
    "Oxide.Rust Branch: master";

const char* kCarbonVersion = "Carbon v2.0.183.4279 [production] [Release] [4a8c2f1] 2024-11-07 (Rust 2589)";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}


std::optional<HandshakeMode> parse_mode(const std::string& text) {
  if (text == "normal") return HandshakeMode::normal;
  if (text == "refuse") return HandshakeMode::refuse_password;
  if (text == "status") return HandshakeMode::http_status;
  if (text == "close") return HandshakeMode::close_before_answer;
  if (text == "silent") return HandshakeMode::silent;
  return std::nullopt;
}

const char* mode_name(HandshakeMode mode) {
  switch (mode) {
    case HandshakeMode::normal:
      return "normal";
    case HandshakeMode::refuse_password:
      return "refuse";
    case HandshakeMode::http_status:
      return "status";
    case HandshakeMode::close_before_answer:
      return "close";
    case HandshakeMode::silent:
      return "silent";
  }
  return "?";
}

std::optional<int> target_of(const json& op) {
  if (auto to = op.find("to"); to != op.end() && to->is_number_integer()) return to->get<int>();
  return std::nullopt;
}

FakeReply reply_of(const json& op) {
  FakeReply reply;
  reply.message = op.value("message", "");
  reply.type = op.value("type", "Generic");
  reply.delay = std::chrono::milliseconds(op.value("delayMs", 0));
  reply.copies = op.value("copies", 1);
  reply.held = op.value("held", false);
  if (auto id = op.find("identifier"); id != op.end() && id->is_number_integer())
    reply.identifier = id->get<int>();
  return reply;
}

// Runs one stdin command and returns its answer line. Throws on a malformed command.
// The burst of the last "prepare", written by "fire" without building anything.
std::string prepared_burst;
int server_indent = 2;
// The plugins that an Oxide or Carbon server answers for; "plugin" changes them.
std::shared_ptr<brimvale::test::FakePluginHost> plugin_host;
// The replies of "generate", answered first.
brimvale::test::GeneratedReplies generated;

brimvale::test::FakePluginState plugin_state_of(const std::string& text) {
  using brimvale::test::FakePluginState;
  if (text == "loaded") return FakePluginState::loaded;
  if (text == "unloaded") return FakePluginState::unloaded;
  if (text == "failed") return FakePluginState::failed;
  throw std::invalid_argument("unknown plugin state");
}

json run(FakeRconServer& server, const json& op) {
  const std::string name = op.at("op").get<std::string>();
  json answer = {{"op", name}, {"ok", true}};
  const auto to = target_of(op);
  if (name == "push") {
    FakeMessage message{.message = op.value("message", ""),
                        .identifier = op.value("identifier", 0),
                        .type = op.value("type", "Generic")};
    if (auto repeat = op.find("repeat"); repeat != op.end()) {
      const std::string piece = repeat->get<std::string>();
      const auto count = op.at("count").get<std::size_t>();
      message.message.reserve(message.message.size() + piece.size() * count);
      for (std::size_t i = 0; i < count; ++i) message.message += piece;
    }
    if (auto fragment = op.find("fragment"); fragment != op.end()) {
      answer["sent"] = server.push_fragmented(message, fragment->get<std::size_t>(), to);
    } else {
      answer["sent"] = server.push(message, to);
    }
  } else if (name == "chat") {
    FakeChat chat;
    chat.message = op.value("message", "");
    chat.username = op.value("username", chat.username);
    chat.user_id = op.value("userId", chat.user_id);
    chat.color = op.value("color", chat.color);
    chat.channel = op.value("channel", chat.channel);
    chat.time = op.value("time", unix_now());
    answer["sent"] = server.push_chat(chat, to);
  } else if (name == "reply") {
    const std::string command = op.at("command").get<std::string>();
    if (op.value("prefix", false)) {
      server.on_prefix(command, reply_of(op));
    } else {
      server.on_command(command, reply_of(op));
    }
  } else if (name == "default") {
    if (op.contains("message") && op["message"].is_null()) {
      server.set_default_reply(std::nullopt);
    } else {
      server.set_default_reply(reply_of(op));
    }
  } else if (name == "release") {
    answer["sent"] = server.release_held();
  } else if (name == "burst") {
    answer["sent"] = server.push_burst(op.value("count", 1), op.value("message", "line {n}"),
                                       op.value("type", "Generic"), to);
  } else if (name == "prepare") {
    prepared_burst = brimvale::test::fake_burst_bytes(op.value("count", 1), op.value("message", "line {n}"),
                                                      op.value("type", "Generic"), server_indent);
    answer["bytes"] = prepared_burst.size();
  } else if (name == "fire") {
    answer["sent"] = server.push_bytes(prepared_burst, to);
  } else if (name == "raw") {
    const std::string text = op.value("text", "");
    answer["sent"] =
        op.value("binary", false) ? server.push_binary(text, to) : server.push_raw_text(text, to);
  } else if (name == "close") {
    FakeClose close;
    if (auto code = op.find("code"); code != op.end()) {
      close.code = code->is_null() ? std::nullopt : std::optional<std::uint16_t>(code->get<std::uint16_t>());
    }
    close.reason = op.value("reason", "");
    answer["sent"] = server.close(close, to);
  } else if (name == "drop") {
    answer["sent"] = server.drop(to, op.value("reset", true));
  } else if (name == "password") {
    server.set_password(op.at("value").get<std::string>());
  } else if (name == "mode") {
    const auto mode = parse_mode(op.value("mode", "normal"));
    if (!mode) throw std::invalid_argument("unknown mode");
    server.set_handshake(*mode, op.value("status", 401));
  } else if (name == "stats") {
    const auto s = server.stats();
    answer.update({{"connections", s.connections},
                   {"handshakes", s.handshakes},
                   {"sessions", s.sessions},
                   {"open", s.open},
                   {"requests", s.requests},
                   {"frames", s.frames}});
  } else if (name == "requests") {
    json list = json::array();
    for (const auto& r : server.requests()) {
      list.push_back({{"connection", r.connection},
                      {"raw", r.raw},
                      {"parsed", r.parsed},
                      {"identifier", r.identifier},
                      {"message", r.message},
                      {"name", r.name}});
    }
    answer["requests"] = std::move(list);
  } else if (name == "handshakes") {
    json list = json::array();
    for (const auto& h : server.handshakes()) {
      json headers = json::array();
      for (const auto& [key, value] : h.headers) headers.push_back({key, value});
      list.push_back({{"connection", h.connection},
                      {"method", h.method},
                      {"target", h.target},
                      {"password", h.password},
                      {"headers", std::move(headers)},
                      {"answer", mode_name(h.answer)}});
    }
    answer["handshakes"] = std::move(list);
  } else if (name == "plugin") {
    const auto state = plugin_state_of(op.at("state").get<std::string>());
    if (!plugin_host || !plugin_host->set_state(op.at("name").get<std::string>(), state, op.value("error", "")))
      throw std::invalid_argument("no such plugin");
  } else if (name == "plugins") {
    if (!plugin_host) throw std::invalid_argument("no plugin framework");
    std::vector<brimvale::test::FakePlugin> list;
    for (const auto& p : op.value("plugins", json::array())) {
      list.push_back({p.at("name").get<std::string>(), p.value("title", p.at("name").get<std::string>()),
                      p.value("version", "1.0.0"), p.value("author", "Someone"),
                      plugin_state_of(p.value("state", "loaded")), p.value("error", "")});
    }
    const int count = op.value("count", 0);
    for (int i = 1; i <= count; ++i) {
      std::string stem = std::to_string(i);
      stem = "Extra" + std::string(stem.size() < 3 ? 3 - stem.size() : 0, '0') + stem;
      list.push_back({stem, stem, "1.0.0", "Someone", brimvale::test::FakePluginState::loaded, ""});
    }
    plugin_host->set_plugins(std::move(list));
  } else if (name == "pluginRefuse") {
    if (!plugin_host) throw std::invalid_argument("no plugin framework");
    plugin_host->refuse_next(reply_of(op));
  } else if (name == "generate") {
    const std::string command = op.at("command").get<std::string>();
    const std::size_t frame = op.value("frame", std::size_t{0});
    if (auto text = op.find("text"); text != op.end()) {
      std::string reply = brimvale::test::filled_reply(text->get<std::string>(), op.value("fill", "x"),
                                                       op.value("count", std::size_t{0}));
      answer["bytes"] = reply.size();
      generated.set(command, std::move(reply), frame);
    } else if (op.at("shape").is_null()) {
      generated.clear(command);
    } else {
      const auto number = [&](const char* key) -> std::optional<std::size_t> {
        if (auto it = op.find(key); it != op.end() && it->is_number_unsigned()) return it->get<std::size_t>();
        return std::nullopt;
      };
      auto reply = brimvale::test::large_reply(op.at("shape").get<std::string>(), number("count"), number("bytes"));
      answer.update({{"entries", reply.entries}, {"bytes", reply.text.size()}, {"messageBytes", reply.message_bytes}});
      generated.set(command, std::move(reply.text), frame);
    }
  } else if (auto players = brimvale::test::run_player_op(server, op)) {
    answer.update(*players);
  } else {
    throw std::invalid_argument("unknown op");
  }
  return answer;
}

void install_canned_replies(FakeRconServer& server, const std::string& framework, bool verbose) {
  server.on_command("serverinfo", FakeReply{.message = kServerInfo});
  server.on_command("playerlist", FakeReply{.message = kPlayerList});
  server.on_command("status", FakeReply{.message = kStatus});
  brimvale::test::install_player_replies(server);
  if (framework == "oxide") server.on_command("oxide.version", FakeReply{.message = kOxideVersion});
  if (framework == "carbon") server.on_command("c.version", FakeReply{.message = kCarbonVersion});
  // Generated replies come first; "say" answers with an empty text and shows the line in every
  // client's chat.
  FakeRconHook say = [&server, verbose](const FakeRequest& request) -> std::optional<std::vector<FakeReply>> {
    if (verbose) std::cerr << "request " << request.identifier << " " << request.message << std::endl;
    if (auto replies = generated.answer(request)) return replies;
    if (request.message != "say" && !request.message.starts_with("say ")) return std::nullopt;
    std::string text = request.message.size() > 4 ? request.message.substr(4) : std::string();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    FakeChat chat{.message = text, .username = "SERVER", .user_id = "0", .color = "#eee", .time = unix_now()};
    server.push_chat(chat);
    return std::vector<FakeReply>{FakeReply{}};
  };
  // Oxide and Carbon servers also answer their plugin list and action commands.
  plugin_host = std::make_shared<brimvale::test::FakePluginHost>(framework);
  server.set_hook(brimvale::test::with_fake_plugins(plugin_host, std::move(say)));
}

}  // namespace

int main(int argc, char** argv) {
  FakeRconOptions options;
  std::string framework = "vanilla";
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--password" && has_value) {
      options.password = argv[++i];
    } else if (arg == "--bind" && has_value) {
      options.bind_address = argv[++i];
    } else if (arg == "--framework" && has_value) {
      framework = argv[++i];
      if (framework != "oxide" && framework != "carbon" && framework != "vanilla") {
        std::cerr << kUsage;
        return 2;
      }
    } else if (arg == "--mode" && has_value) {
      const auto mode = parse_mode(argv[++i]);
      if (!mode) {
        std::cerr << kUsage;
        return 2;
      }
      options.mode = *mode;
    } else if (arg == "--status" && has_value) {
      options.http_status = std::stoi(argv[++i]);
    } else if (arg == "--compact") {
      options.json_indent = -1;
      server_indent = -1;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::cerr << kUsage;
      return arg == "--help" ? 0 : 2;
    }
  }

  brimvale::test::exit_on_signals();

  std::unique_ptr<FakeRconServer> server;
  try {
    server = FakeRconServer::create(options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  install_canned_replies(*server, framework, verbose);
  brimvale::test::serve_stdin(server->port(), [&](const json& command) { return run(*server, command); });
  server.reset();
  return 0;
}
