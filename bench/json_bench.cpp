// The strict JSON reader against nlohmann's own parser and against building the document alone,
// on the same text, in one run:
// - "string": one JSON string of 4 MiB (console lines with escapes and multi-byte characters, as a
//   large command reply arrives);
// - "objects": an array of small objects, 4 MiB in all (a player or plugin list);
// - "arrays": an array of short arrays of numbers, 4 MiB in all (points of a history).
// Each round reads each document with parse_strict_json; with the strict reader building the
// document alone, without the check a large text passes first ("build alone"); with the check as
// it was before the quick check (every string copied and every member name kept in a
// std::unordered_set<std::string> per open container) followed by the build ("old check+build");
// with the quick check alone; with scan_strict_json (a reader that keeps nothing); with the strict
// reader on nlohmann's parser alone ("char-by-char", how every text was read before the fast
// path); and with nlohmann::json::parse. The order turns every round so drift of the machine hits
// every side; prints min / median / max of the times (ms, MB/s) and of the per-round ratios to
// "build alone" and to nlohmann's parse. Usage: json_bench [rounds] [MiB] (default 15 rounds of
// 4 MiB); pin it with taskset -c N for steadier figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"

namespace {

using namespace brimvale;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Figures {
  double min = 0, median = 0, max = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

std::string string_document(std::size_t bytes) {
  const std::string line =
      R"([Oxide] 23:41 Player \"Ärger 🦀\" (76561198000000042) connected from 10.0.0.42:28015; ping 42 ms\n)";
  std::string text = "\"";
  while (text.size() + line.size() + 1 <= bytes) text += line;
  text += "\"";
  return text;
}

std::string objects_document(std::size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes - 200; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"Player )" + std::to_string(i) + R"(","steamId":")" +
            std::to_string(76561198000000000LL + i) + R"(","ping":)" + std::to_string(i % 200) +
            R"(,"health":87.5,"admin":false,"address":"10.0.0.1:28015"})";
  }
  text += "]";
  return text;
}

std::string arrays_document(std::size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes - 200; ++i) {
    if (i > 0) text += ',';
    text += fmt::format("[{},{},{},{}.{},{}]", 1700000000 + 60 * i, i % 150, i % 7, 40 + i % 30, i % 10, 120000 + i);
  }
  text += "]";
  return text;
}

// Accepts everything and keeps nothing: what scanning costs beyond the reader's own work. The old
// check below builds on it.
class Discard : public JsonEvents {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
};

// The check as it was: every string read into a copy, every member name kept in a set of its own
// per open array or object.
class OldNameCheck final : public Discard {
 public:
  bool start_object(std::size_t) override {
    names_.emplace_back();
    return true;
  }
  bool key(string_t& k) override { return names_.back().insert(k).second; }
  bool end_object() override {
    names_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    names_.emplace_back();
    return true;
  }
  bool end_array() override {
    names_.pop_back();
    return true;
  }

 private:
  std::vector<std::unordered_set<std::string>> names_;
};

bool refuse_all(std::size_t, std::string_view) { return true; }

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fail(const char* what) {
  std::fprintf(stderr, "json_bench: %s\n", what);
  std::exit(1);
}

void measure(const char* name, const std::string& text, int rounds) {
  // Each side checks its own result (outside the time), so a reader that stops early cannot
  // look fast; the value read is released outside the time as well.
  const json expected = json::parse(text);
  std::vector<std::function<double()>> sides = {
      [&] {
        const auto start = Clock::now();
        auto v = parse_strict_json(text);
        const double ms = since(start);
        if (!v || *v != expected) fail("parse_strict_json read something else");
        return ms;
      },
      [&] {
        const auto start = Clock::now();
        auto v = json_detail::build_strict_json(text, refuse_all);
        const double ms = since(start);
        if (!v || *v != expected) fail("the build alone read something else");
        return ms;
      },
      [&] {
        const auto start = Clock::now();
        OldNameCheck check;
        if (!scan_strict_json(text, check)) fail("the old check refused the document");
        auto v = json_detail::build_strict_json(text, refuse_all);
        const double ms = since(start);
        if (!v || *v != expected) fail("the old check and build read something else");
        return ms;
      },
      [&] {
        const auto start = Clock::now();
        const bool vouched = json_detail::quick_check(text, refuse_all, json_depth_limit);
        const double ms = since(start);
        if (!vouched) fail("the quick check did not vouch for the document");
        return ms;
      },
      [&] {
        Discard events;
        const auto start = Clock::now();
        auto scanned = scan_strict_json(text, events);
        const double ms = since(start);
        if (!scanned) fail("scan_strict_json refused the document");
        return ms;
      },
      [&] {
        const auto start = Clock::now();
        auto v = json_detail::reference_parse(text, refuse_all, nullptr, {});
        const double ms = since(start);
        if (!v || *v != expected) fail("the character-by-character reader read something else");
        return ms;
      },
      [&] {
        const auto start = Clock::now();
        json v = json::parse(text);
        const double ms = since(start);
        if (v != expected) fail("json::parse read something else");
        return ms;
      },
  };
  const char* names[] = {"parse_strict_json", "build alone",      "old check+build", "quick check",
                         "scan_strict_json",  "char-by-char", "json::parse"};
  constexpr std::size_t build_alone = 1;
  std::vector<std::vector<double>> ms(sides.size());
  std::vector<std::vector<double>> to_build(sides.size()), to_parse(sides.size());
  for (auto& side : sides) side();  // warm-up
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> round(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
      round[i] = sides[i]();
    }
    for (std::size_t i = 0; i < sides.size(); ++i) {
      ms[i].push_back(round[i]);
      to_build[i].push_back(round[i] / round[build_alone]);
      to_parse[i].push_back(round[i] / round.back());
    }
  }
  const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("%s: %zu bytes (%.2f MiB), %d rounds\n", name, text.size(), mib, rounds);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const Figures f = figures(ms[i]);
    std::printf("  %-17s ms min %8.2f median %8.2f max %8.2f | median %7.1f MB/s, %6.2f ms/MiB\n", names[i], f.min,
                f.median, f.max, static_cast<double>(text.size()) / (f.median * 1000.0), f.median / mib);
  }
  std::printf("  ratios per round      to build alone: min median  max | to json::parse: min median  max\n");
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const Figures b = figures(to_build[i]), p = figures(to_parse[i]);
    std::printf("  %-17s                    %5.2f  %5.2f %5.2f |                  %5.2f  %5.2f %5.2f\n", names[i],
                b.min, b.median, b.max, p.min, p.median, p.max);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 4;
  const std::size_t bytes = mib * 1024 * 1024;
  measure("string", string_document(bytes), rounds);
  measure("objects", objects_document(bytes), rounds);
  measure("arrays", arrays_document(bytes), rounds);
  return 0;
}
