// The fast path of the strict JSON reader against nlohmann's parser alone: the same values, the
// same events in the same order, and every refusal and fault with the same words and place.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/strict_json.hpp"

namespace brimvale {
namespace {

using json = nlohmann::json;

// Texts that reach every token, escape, character class and number form, and faults in each.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = {
      // Well-formed.
      R"({"a":[1,-2,1.5,-0,0,-0.0,1e5,1E+5,-1e-5,true,false,null,"x",{},[]],"b":{"c":{"d":"e"}}})",
      " \t\r\n[ 1 , \"two\" , [ 3 , { \"four\" : 4 } ] ] \n",
      "7", "-7", "1.25", "\"top\"", "true", "null", "[]", "{}", "[[[]]]",
      R"(["esc \" \\ \/ \b \f \n \r \t", "\u0041\u00e9\u20ac\ud83e\udd80", "\u0000 nul", "\uDBFF\uDFFF"])",
      "[\"Ärger 🦀 \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF3\xBF\xBF\xBF \xF4\x8F\xBF\xBF\"]",
      R"([18446744073709551615, 18446744073709551616, 9223372036854775807, 9223372036854775808,
          -9223372036854775808, -9223372036854775809, 123456789012345678901234567890])",
      R"([1e-320, 4.9e-324, 1e-400, 0.1, 3.141592653589793238462643383279])",
      "\xEF\xBB\xBF[1, 2]",
      R"({"a":1,"a":2})",
      R"([{"k":1},{"k":2,"k":3}])",
      // Faults.
      "", " ", "[", "]", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{,}", "{\"a\":1,}", "{1:2}", "[1]]", "[] []",
      "tru", "nul", "falsey", "[True]", "01", "-", "-a", "1.", "1.e5", ".5", "1e", "1e+", "+1", "1ex", "[1x]",
      "[1e999]", "[-1e999]", "\"abc", "\"a\x01\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\uD800\"",
      "\"\\uD800\\u0041\"", "\"\\uDC00\"", "\"\\uD800x\"", "\"\\", "\"\x80\"", "\"\xC0\xAF\"", "\"\xC3\"", "\"\xC3(\"",
      "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\xEF\xBB[1]", "\xEF[1]", std::string("[1,\0]", 5), "[\"a\"\"b\"]", "{\"a\":1 \"b\":2}", "[1,\n  {\"x\": nope}]",
      // Names that read the same once their escapes are decoded, and names that only look alike.
      R"({"a":1,"\u0061":2})", R"({"\/":1,"/":2})", R"({"é":1,"\u00e9":2})", R"({"🦀":1,"\ud83e\udd80":2})",
      R"({"\"":1,"\u0022":2})", R"({"\\":1,"\u005C":2})", R"({"\b\f\n\r\t":1,"\u0008\u000c\u000A\u000d\u0009":2})",
      R"({"a":1,"a\u0000":2,"\u0000a":3,"A":4,"":5,"\u00e9":6,"e\u0301":7,"\ud83e\udd80x":8})",
      R"({"k":{"k":{"k":1},"j":[{"k":2,"j":3}]},"j":{"k":4}})",
  };
  return texts;
}

// Records what it is handed, with the literal of each float, and refuses the `refuse_at`-th event.
class Recorder final : public JsonEvents {
 public:
  explicit Recorder(std::size_t refuse_at = SIZE_MAX) : refuse_at_(refuse_at) {}
  std::string seen;
  std::size_t events = 0;

  bool null() override { return note("null"); }
  bool boolean(bool v) override { return note(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return note(fmt::format("i{}", v)); }
  bool number_unsigned(number_unsigned_t v) override { return note(fmt::format("u{}", v)); }
  bool number_float(number_float_t v, const string_t& s) override { return note(fmt::format("f{}={}", json(v).dump(), s)); }
  bool string(string_t& v) override { return note(json(v).dump()); }
  bool binary(binary_t&) override { return note("bin"); }
  bool start_object(std::size_t) override { return note("{"); }
  bool key(string_t& k) override { return note(json(k).dump() + ":"); }
  bool end_object() override { return note("}"); }
  bool start_array(std::size_t) override { return note("["); }
  bool end_array() override { return note("]"); }
  std::string refusal() const override { return fmt::format("refused event {}", refuse_at_); }

 private:
  bool note(const std::string& what) {
    seen += what + " ";
    return events++ != refuse_at_;
  }
  std::size_t refuse_at_;
};

std::string outcome(const Result<json>& v) { return v ? "value " + write_json(*v) : "fault " + v.error(); }
std::string outcome(const Result<void>& v) { return v ? "read" : "fault " + v.error(); }

bool refuse_all(std::size_t, std::string_view) { return true; }

// Both readers on `text`: the value or fault, the events seen, and the refusal of every event.
void expect_same_as_nlohmann(const std::string& text, StrictJsonLimits limits = {}) {
  SCOPED_TRACE(::testing::PrintToString(text));
  EXPECT_EQ(outcome(parse_strict_json(text, refuse_all, limits)),
            outcome(json_detail::reference_parse(text, refuse_all, nullptr, limits)));

  Recorder all_fast, all_slow;
  ASSERT_EQ(outcome(scan_strict_json(text, all_fast, limits)), outcome(json_detail::reference_scan(text, all_slow, limits)));
  ASSERT_EQ(all_fast.seen, all_slow.seen);
  for (std::size_t k = 0; k < all_slow.events; ++k) {
    SCOPED_TRACE(k);
    Recorder fast(k), slow(k);
    EXPECT_EQ(outcome(scan_strict_json(text, fast, limits)), outcome(json_detail::reference_scan(text, slow, limits)));
    EXPECT_EQ(fast.seen, slow.seen);

    // A value check refusing its k-th look, which also records each place it is shown.
    std::string places_fast, places_slow;
    auto check_into = [k](std::string& places) {
      return ValueCheck([k, &places, n = std::size_t{0}](const JsonPlace& at, const json& v) mutable
                        -> std::optional<std::string> {
        places += fmt::format("{}{}{}{}{}={} ", at.depth, at.in_object ? "k" : "i", at.key, at.index,
                              at.opening ? "o" : "", write_json(v));
        if (n++ == k) return fmt::format("refused look {}", k);
        return std::nullopt;
      });
    };
    const ValueCheck check_fast = check_into(places_fast), check_slow = check_into(places_slow);
    EXPECT_EQ(outcome(parse_strict_json(text, refuse_all, check_fast, limits)),
              outcome(json_detail::reference_parse(text, refuse_all, &check_slow, limits)));
    EXPECT_EQ(places_fast, places_slow);
  }
}

TEST(StrictJsonFast, EveryEventFaultAndValueAsNlohmanns) {
  for (const auto& text : corpus()) expect_same_as_nlohmann(text);
  // The depth limit is the handler's: refused where the level opens, in both.
  expect_same_as_nlohmann(R"([[1],{"a":[2]}])", {.max_depth = 1});
  expect_same_as_nlohmann(R"({"a":{"b":[]}})", {.max_depth = 2});
}

// One random edit of `text`: a byte inserted, removed or replaced, the bytes taken from those that
// land faults in every state of the readers: after a value, inside a string, between a name and
// its colon, in the middle of an escape, a character or a number.
void edit_at_random(std::string& text, std::mt19937& random) {
  static const std::string bytes = "{}[],:\"\\ u0e.-+1aEt\x80\xC3\xF0\xED\x01\n";
  const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
  const char byte = bytes[random() % bytes.size()];
  switch (random() % 3) {
    case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
    case 1: if (at < text.size()) text.erase(at, 1); break;
    default: if (at < text.size()) text[at] = byte; break;
  }
}

TEST(StrictJsonFast, MutatedTextsReadAsNlohmannReadsThem) {
  std::mt19937 random(20261213);
  for (const auto& seed : corpus()) {
    for (int round = 0; round < 40; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) edit_at_random(text, random);
      SCOPED_TRACE(::testing::PrintToString(text));
      EXPECT_EQ(outcome(parse_strict_json(text)), outcome(json_detail::reference_parse(text, refuse_all, nullptr, {})));
      Recorder fast, slow;
      EXPECT_EQ(outcome(scan_strict_json(text, fast)), outcome(json_detail::reference_scan(text, slow, {})));
      EXPECT_EQ(fast.seen, slow.seen);
    }
  }
}

// Whether the readers may accept `text` although the quick check leaves it to them: a byte-order
// mark, or a number literal (or something in a string that looks like one) that the C library
// rounds to zero or finds beyond the range of a double.
bool left_to_full_reading(const std::string& text) {
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return true;
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
    const std::string literal = it->str();
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec != std::errc{} || !std::isfinite(value)) return true;
  }
  return false;
}

// The quick check vouches for a text only when the full reading accepts it, and for every text
// the full reading accepts but the few forms it leaves to that reading; under every duplicate
// rule and depth limit. A text it vouches for is read by the fast path as checked (its strings
// copied without a second look) into the same events as without the check.
void expect_vouched_as_read(const std::string& text) {
  if (json_detail::quick_check(text, refuse_all, json_depth_limit)) {
    Recorder checked, unchecked;
    json_detail::ReadProgress checked_progress, unchecked_progress;
    const auto read_checked = json_detail::fast_read(text, checked_progress, checked, true);
    const auto read_unchecked = json_detail::fast_read(text, unchecked_progress, unchecked, false);
    EXPECT_EQ(read_checked.how, read_unchecked.how);
    EXPECT_EQ(checked.seen, unchecked.seen);
  }
  const auto refuse_none = [](std::size_t, std::string_view) { return false; };
  const auto refuse_depth_two = [](std::size_t depth, std::string_view) { return depth == 2; };
  const DuplicateRule rules[] = {refuse_all, refuse_none, refuse_depth_two};
  for (const DuplicateRule rule : rules) {
    for (const std::size_t depth : {json_depth_limit, std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth);
      const auto read = json_detail::reference_parse(text, rule, nullptr, {.max_depth = depth});
      if (json_detail::quick_check(text, rule, depth)) {
        EXPECT_TRUE(read) << read.error();
      } else if (read) {
        EXPECT_TRUE(left_to_full_reading(text)) << "accepted but not vouched for";
      }
    }
  }
}

TEST(StrictJsonFast, QuickCheckVouchesForWhatTheReadersAccept) {
  for (const auto& text : corpus()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    expect_vouched_as_read(text);
  }
  // Every corpus text with one random edit, as the readers meet faults.
  std::mt19937 random(20261214);
  for (const auto& seed : corpus()) {
    for (int round = 0; round < 30; ++round) {
      std::string text = seed;
      edit_at_random(text, random);
      SCOPED_TRACE(::testing::PrintToString(text));
      expect_vouched_as_read(text);
    }
  }
}

TEST(StrictJsonFast, WellFormedTextIsReadWithoutNlohmannsLexer) {
  // Every form a reply takes in practice is read whole by the fast path; only faults and the rare
  // forms it leaves to nlohmann (a byte-order mark, a float below the smallest double) hand over.
  const std::string long_string = "\"" + std::string(1 << 20, 'x') + "\\n\\u00e9🦀\"";
  for (const std::string& text : {corpus()[0], corpus()[1], corpus()[11], corpus()[12], corpus()[13], long_string}) {
    SCOPED_TRACE(text.substr(0, 60));
    Recorder events;
    json_detail::ReadProgress progress;
    EXPECT_EQ(json_detail::fast_read(text, progress, events).how, json_detail::FastRead::done);
  }
  Recorder events;
  json_detail::ReadProgress progress;
  const auto underflow = json_detail::fast_read("[1, 1e-400]", progress, events);
  EXPECT_EQ(underflow.how, json_detail::FastRead::handed_over);
  EXPECT_EQ(underflow.events, 2u);  // "[" and 1 were handed over before it
}

}  // namespace
}  // namespace brimvale
