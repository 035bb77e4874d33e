// make_history_db: writes a fenmark.db with weeks of recorded history into a data folder, for the
// page's end-to-end tests and for trying the charts by hand.
//
//   make_history_db DATA_DIR [--servers N] [--days D] [--now UNIX] [--players K] [--seed S] [--uniform]
//                   [--no-history-index]
//
// DATA_DIR is the program's data folder (it is created; it must not hold saved servers yet).
// --now defaults to the current time. --no-history-index leaves out the history's covering index,
// which the program then builds after start (with --days above 35 a start also has old samples to
// prune). Prints one JSON line: {"db","now","samples","servers":[{"id","name","key","pattern",
// "recording","samples","firstSample"}]}.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "platform/secret.hpp"
#include "support/history_db.hpp"

namespace {

constexpr const char* usage =
    "usage: make_history_db DATA_DIR [--servers N] [--days D] [--now UNIX] [--players K] [--seed S] "
    "[--uniform] [--no-history-index]\n";

const char* pattern_name(brimvale::test::SamplePattern pattern) {
  using brimvale::test::SamplePattern;
  switch (pattern) {
    case SamplePattern::steady:
      return "steady";
    case SamplePattern::gappy:
      return "gappy";
    case SamplePattern::fresh:
      return "fresh";
    case SamplePattern::stopped:
      return "stopped";
    case SamplePattern::never:
      return "never";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]).starts_with("--")) {
    std::cerr << usage;
    return 2;
  }
  brimvale::test::HistoryDbSpec spec;
  spec.now = brimvale::now_unix();
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool has_value = i + 1 < argc;
      if (arg == "--uniform") {
        spec.uniform = true;
      } else if (arg == "--no-history-index") {
        spec.history_index = false;
      } else if (arg == "--servers" && has_value) {
        spec.servers = std::stoi(argv[++i]);
      } else if (arg == "--days" && has_value) {
        spec.days = std::stoi(argv[++i]);
      } else if (arg == "--now" && has_value) {
        spec.now = std::stoll(argv[++i]);
      } else if (arg == "--players" && has_value) {
        spec.known_players = std::stoi(argv[++i]);
      } else if (arg == "--seed" && has_value) {
        spec.seed = std::stoull(argv[++i]);
      } else {
        std::cerr << usage;
        return 2;
      }
    }
    if (spec.servers < 0 || spec.days < 0 || spec.known_players < 0)
      throw std::invalid_argument("negative count");
    const auto db =
        brimvale::test::make_history_db(argv[1], spec, brimvale::platform::user_secret_protector());
    nlohmann::json servers = nlohmann::json::array();
    for (const auto& s : db.servers) {
      servers.push_back(
          {{"id", s.id},
           {"name", s.name},
           {"key", s.key},
           {"pattern", pattern_name(s.pattern)},
           {"recording", s.recording},
           {"samples", s.samples},
           {"firstSample", s.first_sample ? nlohmann::json(*s.first_sample) : nlohmann::json()}});
    }
    std::cout << nlohmann::json{{"db", db.file.string()},
                                {"now", spec.now},
                                {"samples", db.samples},
                                {"servers", servers}}
              << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "make_history_db: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
