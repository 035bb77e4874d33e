// A realistic database of recorded history: saved servers, their recording switches, one stats
// sample a minute per server for weeks, and their known players. For the history maths tests,
// the benchmarks, and the page's end-to-end tests (through the make_history_db program).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::platform {
class SecretProtector;
}

namespace brimvale::test {

// What a server's samples look like.
enum class SamplePattern {
  steady,   // every minute (now and then 75 s apart, a short gap at each daily restart)
  gappy,    // online about half of each day
  fresh,    // first sample three days before now
  stopped,  // nothing in the last 31 days
  never,    // no sample at all
};

struct HistoryDbSpec {
  int servers = 3;
  int days = 35;                     // samples from now - days to now
  std::int64_t now = 1'700'000'000;  // Unix seconds of the newest possible sample
  int known_players = 40;            // rows of the players table per server
  std::uint64_t seed = 1;
  // Every server steady (what the benchmarks measure); otherwise the patterns take turns, and
  // names, colours, switches and last connects vary.
  bool uniform = false;
  // The history's covering index, as a file that has been in use has it; without it the file is
  // one the program has not yet opened since that index came in, and builds it after start.
  bool history_index = true;
};

struct GeneratedServer {
  std::int64_t id = 0;
  std::string name;
  std::string key;  // host:port as the stats samples name it
  SamplePattern pattern = SamplePattern::steady;
  bool recording = true;
  std::int64_t samples = 0;
  std::optional<std::int64_t> first_sample;
};

struct HistoryDb {
  std::filesystem::path file;
  std::vector<GeneratedServer> servers;  // in id order
  std::int64_t samples = 0;
};

// Creates `data_dir` (when missing) and writes "fenmark.db" there as the program would find it
// after recording `spec.servers` servers: the stores' tables and indexes made by the stores
// themselves, the rows written in time order as the recorder writes them. The file must not
// hold saved servers yet. Deterministic for a spec. Throws std::runtime_error on any failure.
HistoryDb make_history_db(const std::filesystem::path& data_dir, const HistoryDbSpec& spec,
                          std::shared_ptr<const platform::SecretProtector> secrets);

}  // namespace brimvale::test
