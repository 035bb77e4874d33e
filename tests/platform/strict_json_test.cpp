// Strict JSON reading: duplicates, number kinds and error positions.
#include "platform/strict_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace brimvale {
namespace {

bool refuse_every(std::size_t, std::string_view) { return true; }
bool refuse_none(std::size_t, std::string_view) { return false; }
bool refuse_depth_two(std::size_t depth, std::string_view) { return depth == 2; }

// A check that accepts every value: a text read with one is built as it is read, never checked first.
std::optional<std::string> accept_all(const JsonPlace&, const nlohmann::json&) { return std::nullopt; }

TEST(StrictJson, NumberKindsFollowTheLiteral) {
  auto v = parse_strict_json(R"({"i":1,"f":1.0,"e":1e2,"neg":-3,"big":18446744073709551615})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->at("i").is_number_integer());
  EXPECT_FALSE(v->at("i").is_number_unsigned());
  EXPECT_TRUE(v->at("f").is_number_float());
  EXPECT_TRUE(v->at("e").is_number_float());
  EXPECT_EQ(v->at("neg"), -3);
  EXPECT_TRUE(v->at("big").is_number_unsigned());
}

TEST(StrictJson, Refusals) {
  struct Case {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"duplicate", R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"nested duplicate", R"([{"x":{"k":1,"k":1}}])", "duplicate field `k`"},
      {"trailing", "{} x", "line 1 column"},
      {"second line", "{\n  \"a\": tru\n}", "line 2 column"},
      {"empty", "", "line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.says), std::string::npos) << v.error();
  }
  // The same name in different objects is fine.
  EXPECT_TRUE(parse_strict_json(R"([{"a":1},{"a":2}])"));
}

TEST(StrictJson, FaultTextsQuoteOnlyTheStartOfALongToken) {
  // The parser quotes everything it read of the token it stopped in; a reply of megabytes must
  // not become a fault text of megabytes.
  const std::string x(100000, 'x');
  const std::string x39(39, 'x'), x40(40, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a control character at the end of a long string", "[\"" + x + "\x01\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; last read: '\"" + x39 + "…' at line 1 column 100003"},
      {"text after a long string", "[\"" + x + "\"" + x + "]",
       "syntax error while parsing array - invalid literal; last read: '\"" + x39 +
           "…'; expected ']' at line 1 column 100004"},
      {"a long number beyond the float range", "[1" + std::string(400, '0') + "]",
       "number overflow parsing '1" + std::string(39, '0') + "…' at line 1 column 402"},
      {"a long name given twice", "{\"" + x + "\":1,\"" + x + "\":2}",
       "duplicate field `" + x40 + "…` at line 1 column 200008"},
      {"a short token is quoted whole", "[1x]", "syntax error while parsing array - invalid literal; last read: "
       "'1x'; expected ']' at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.want);
  }
}

TEST(StrictJson, FaultExcerpt) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string crab = "🦀";
  std::string crabs40;
  for (int i = 0; i < 40; ++i) crabs40 += crab;
  const Case cases[] = {
      {"short", "abc", "abc"},
      {"forty code points", std::string(40, 'a'), std::string(40, 'a')},
      {"forty-one", std::string(41, 'a'), std::string(40, 'a') + "…"},
      {"never inside a character", crabs40 + crab, crabs40 + "…"},
      {"ill-formed: bytes bounded too", std::string(1000, '\x80'), std::string(160, '\x80') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_detail::fault_excerpt(c.text), c.want);
  }
}

TEST(StrictJson, ACheckRefusesAtTheValuesPlace) {
  // Refuses the value 7 wherever it is, "no" members of objects at depth 2, and arrays with
  // more than two elements (checked once complete), and says what it saw.
  const ValueCheck check = [](const JsonPlace& at, const nlohmann::json& v) -> std::optional<std::string> {
    if (v == 7) return "seven at depth " + std::to_string(at.depth) + " index " + std::to_string(at.index);
    if (at.opening && at.depth == 2 && at.in_object && at.key == "no") return std::string("no container");
    if (!at.opening && v.is_array() && v.size() > 2) return "long array at depth " + std::to_string(at.depth);
    return std::nullopt;
  };
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // empty: accepted
  } cases[] = {
      {"a number, found after the character that ends it", "[1, 7 ]", "seven at depth 1 index 1 at line 1 column 5"},
      {"a number at the very end", "7", "seven at depth 0 index 0 at line 1 column 1"},
      {"a container where it opens", "[{\"a\":1,\n \"no\": [1]}]", "no container at line 2 column 8"},
      {"a container once complete", "{\"a\": [1, 2, 3]}", "long array at depth 1 at line 1 column 15"},
      {"the same name elsewhere is fine", "{\"no\": [1], \"b\": [1, 2]}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text, refuse_none, check);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.want);
    }
  }
}

// A large text is read for its faults before its document is built: the outcome must be the one
// of building it as it is read (which a caller's check always does), fault for fault.
TEST(StrictJson, LargeTextsCheckedFirstGiveTheSameOutcome) {
  std::string body;
  for (int i = 0; body.size() < 400 * 1024; ++i) body += R"({"k":[1,{"a":"x"}],"n":)" + std::to_string(i) + "},";
  // Escapes, characters of two to four bytes and runs of plain text around them, each at every
  // offset from the start of its string, in names and values.
  std::string strings;
  const std::string pieces[] = {R"(\")", R"(\\)", R"(\/)", R"(\b\f\n\r\t)", R"(\u00e9)", R"(\ud83e\udd80)", "é", "€", "🦀", R"(\u0000)"};
  for (int i = 0; strings.size() < 300 * 1024; ++i) {
    std::string text(static_cast<std::size_t>(i % 37), 'x');
    for (std::size_t k = 0; k < std::size(pieces); ++k) text += pieces[(k + static_cast<std::size_t>(i)) % std::size(pieces)] + std::string(static_cast<std::size_t>(i % 5), 'y');
    strings += "{\"" + text + std::to_string(i) + "\":\"" + text + "\"},";
  }
  struct Case {
    const char* name;
    std::string text;
    DuplicateRule rule;
  } cases[] = {
      {"well formed", "[" + body + "1]", refuse_depth_two},
      {"cut off at the end", "[" + body, refuse_depth_two},
      {"trailing text", "[" + body + "1] x", refuse_depth_two},
      {"a refused duplicate at the end", "[" + body + R"({"a":1,"a":2}])", refuse_depth_two},
      {"an allowed duplicate keeps its last value", "[" + body + R"({"a":1,"a":2}])", refuse_none},
      {"a duplicate the rule allows at that depth", "[" + body + R"([{"a":1,"a":2}]])", refuse_depth_two},
      {"a refused duplicate before a syntax fault", R"([{"a":1,"a":2},)" + body + "x]", refuse_depth_two},
      {"too deep at the end", "[" + body + std::string(300, '[') + std::string(300, ']') + "]", refuse_none},
      {"strings with escapes and characters of every length at every place", "[" + strings + "1]", refuse_depth_two},
      // The quick check leaves a text that begins with a byte-order mark to the full check, whose
      // first name copied is then the empty one.
      {"a byte-order mark and an empty first name", "\xEF\xBB\xBF{\"\":[" + body + "1],\"a\":{\"\":0}}", refuse_every},
      {"a byte-order mark and an empty name given twice", "\xEF\xBB\xBF{\"\":[" + body + "1],\"\":0}", refuse_every},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked_first = parse_strict_json(c.text, c.rule);
    auto built = parse_strict_json(c.text, c.rule, accept_all);
    ASSERT_EQ(static_cast<bool>(checked_first), static_cast<bool>(built));
    if (built) {
      EXPECT_EQ(*checked_first, *built);
    } else {
      EXPECT_EQ(checked_first.error(), built.error());
    }
  }
}

// A large text is checked for member names given twice by a quick pass that keeps hashes of the
// names of the open objects. Two names are the same when they read the same once their escapes
// are decoded, and never because their hashes are; an object's names are its own, also when the
// storage of one object is reused by the next. Each text is read three ways, which must agree
// fault for fault: as parse_strict_json reads it (the quick check first), with the check every
// value goes through (no check first: the names are looked up in the document being built), and
// by nlohmann's parser alone (the full check first).
TEST(StrictJson, LargeTextsNamesGivenTwice) {
  std::string body;
  for (int i = 0; body.size() < 300 * 1024; ++i) body += R"({"id":)" + std::to_string(i) + R"(,"name":"n","ping":1},)";
  auto members = [](std::string_view prefix, int count, std::string_view value) {
    std::string out;
    for (int i = 0; i < count; ++i) out += fmt::format("\"{}{}\":{},", prefix, i, value);
    return out;
  };
  // 60 objects of 40 members, each holding one of the same 40 names: each object reuses the
  // storage of the one before, at each of two levels.
  std::string nested = "{";
  for (int i = 0; i < 60; ++i) nested += fmt::format("\"o{}\":{{{}\"in\":{{{}\"z\":0}}}},", i, members("k", 40, "1"), members("k", 40, "2"));
  const std::string many = members("key", 60000, "0");  // one object of 60,000 names
  struct Case {
    const char* name;
    std::string text;
    DuplicateRule rule;
    const char* want;  // the fault; empty: accepted
  } cases[] = {
      {"an escaped letter", "[" + body + R"({"a":1,"\u0061":2}])", refuse_every, "duplicate field `a`"},
      {"an escaped slash", "[" + body + R"({"/":1,"\/":2}])", refuse_every, "duplicate field `/`"},
      {"an escaped accent", "[" + body + R"({"\u00e9":1,"é":2}])", refuse_every, "duplicate field `é`"},
      {"an escaped pair of surrogates", "[" + body + R"({"🦀":1,"\ud83e\udd80":2}])", refuse_every,
       "duplicate field `🦀`"},
      {"escaped control characters", "[" + body + R"({"\t\n":1,"\u0009\u000A":2}])", refuse_every,
       "duplicate field `\t\n`"},
      {"names that only look alike",
       "[" + body + R"({"a":1,"a\u0000":2,"\u0000a":3,"A":4,"":5,"abcdefgh":6,"abcdefghi":7,"e\u0301":8,"é":9}])",
       refuse_every, ""},
      {"the same names in nested objects one after another", "[" + body + nested + "\"z\":1}]", refuse_every, ""},
      {"a name given twice in the outer object after its inner ones", "[" + body + nested + "\"o0\":1}]",
       refuse_every, "duplicate field `o0`"},
      {"a name given twice in the last inner object", "[" + body + nested + R"("p":{"in":{"k1":1,"k1":2}}}])",
       refuse_every, "duplicate field `k1`"},
      {"very many names", "{" + many + "\"end\":0}", refuse_every, ""},
      {"very many names, the first again at the end", "{" + many + "\"key0\":0}", refuse_every,
       "duplicate field `key0`"},
      {"very many names, the last again at the end", "{" + many + "\"key59999\":0}", refuse_every,
       "duplicate field `key59999`"},
      {"a name given twice where the rule lets it through keeps its last value",
       "[" + body + R"({"x":{"\u0061":1,"a":2}}])", refuse_depth_two, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.text.size(), 256u * 1024u);  // large enough to be checked first
    auto checked_first = parse_strict_json(c.text, c.rule);
    auto built = parse_strict_json(c.text, c.rule, accept_all);
    auto by_nlohmann = json_detail::reference_parse(c.text, c.rule, nullptr, {});
    if (std::string_view(c.want).empty()) {
      ASSERT_TRUE(checked_first) << checked_first.error();
      ASSERT_TRUE(built) << built.error();
      ASSERT_TRUE(by_nlohmann) << by_nlohmann.error();
      EXPECT_EQ(*checked_first, *built);
      EXPECT_EQ(*checked_first, *by_nlohmann);
    } else {
      ASSERT_FALSE(checked_first);
      EXPECT_TRUE(checked_first.error().starts_with(std::string(c.want) + " at line ")) << checked_first.error();
      ASSERT_FALSE(built);
      EXPECT_EQ(checked_first.error(), built.error());
      ASSERT_FALSE(by_nlohmann);
      EXPECT_EQ(checked_first.error(), by_nlohmann.error());
    }
    // The quick check itself, not the full check behind it, vouches for the texts accepted.
    EXPECT_EQ(json_detail::quick_check(c.text, c.rule, json_depth_limit), std::string_view(c.want).empty());
  }
}

// Text written straight from values, as write_json writes the same values as a document.
TEST(StrictJson, TextWriterWritesAsTheDocumentWriter) {
  using json = nlohmann::json;
  const json value = {
      {"a", "plain"},
      {"b", "quote \" backslash \\ controls \b\f\n\r\t \x01\x1f delete \x7f Zoë 🦀"},
      {"c", "bad \xff utf-8 \xe2\x82 cut \xc3"},
      {"d", json::array({0.1, 1e300, -0.0, 100.0, 5e-324, 123456789.125})},
      {"e", json::array({std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, std::int64_t{42}})},
      {"f", json::array({true, false, nullptr})},
      {"g", json::object()},
      {"h", json::array()},
  };
  JsonTextWriter out;
  out.begin_object();
  for (const auto& [key, member] : value.items()) {
    out.key(key);
    if (member.is_string()) {
      out.string(member.get<std::string>());
    } else if (member.is_object()) {
      out.begin_object();
      out.end_object();
    } else {
      out.begin_array();
      for (const json& v : member) {
        if (v.is_number_float()) out.number(v.get<double>());
        if (v.is_number_integer()) out.integer(v.get<std::int64_t>());
        if (v.is_boolean()) out.boolean(v.get<bool>());
        if (v.is_null()) out.null();
      }
      out.end_array();
    }
  }
  out.end_object();
  const json raw = raw_json(out.take());
  EXPECT_EQ(write_json(raw), write_json(value));
  EXPECT_EQ(write_json(raw_json_value(raw)), write_json(value));  // read back as a value
  // Values that are not finite are written as null, as the document writer writes them.
  out.begin_array();
  out.number(std::numeric_limits<double>::infinity());
  out.number(std::numeric_limits<double>::quiet_NaN());
  out.end_array();
  EXPECT_EQ(write_json(raw_json(out.take())), "[null,null]");
}

std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(StrictJson, NestingIsLimited) {
  // At the limit: read, written and compared like any other value.
  auto deepest = parse_strict_json(nested(json_depth_limit));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(write_json(*deepest), nested(json_depth_limit));

  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"arrays", nested(json_depth_limit + 1), "nested deeper than 256 levels at line 1 column 257"},
      {"objects", nested(json_depth_limit + 1, R"({"a":)", "}"), "nested deeper than 256 levels at line 1 column 1281"},
      // Brackets inside strings do not count; the place is still found.
      {"after a string", "[\"[[{\\\"\"," + nested(json_depth_limit) + "]", "at line 1 column 265"},
      // Reading stops at the first level too deep: the missing end of the text is never reached.
      {"unterminated 4 MiB", std::string(4 << 20, '['), "nested deeper than 256 levels at line 1 column 257"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_strict_json(c.text);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(c.says), std::string::npos) << v.error();
  }
}

TEST(StrictJson, LimitsCanBeNarrowed) {
  const StrictJsonLimits narrow{.max_depth = 2, .max_bytes = 10};
  auto rule = [](std::size_t, std::string_view) { return true; };
  EXPECT_TRUE(parse_strict_json("[[1]]", rule, narrow));
  auto deep = parse_strict_json("[[[1]]]", rule, narrow);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "nested deeper than 2 levels at line 1 column 3");
  auto long_text = parse_strict_json("[1,2,3,4,5]", rule, narrow);
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "the text is longer than 10 bytes");
}

// A reader that keeps only what it needs sees the events in order, and nothing after it refuses.
TEST(StrictJson, ScanHandsEventsToTheReaderUntilItRefuses) {
  class Recorder final : public JsonEvents {
   public:
    std::string seen;
    bool null() override { return note("null"); }
    bool boolean(bool v) override { return note(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return note(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return note(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& s) override { return note(s); }
    bool string(string_t& v) override { return note("'" + v + "'"); }
    bool binary(binary_t&) override { return note("bin"); }
    bool start_object(std::size_t) override { return note("{"); }
    bool key(string_t& k) override { return note(k + ":"); }
    bool end_object() override { return note("}"); }
    bool start_array(std::size_t) override { return note("["); }
    bool end_array() override { return note("]"); }
    std::string refusal() const override { return "no stop signs"; }

   private:
    bool note(const std::string& what) {
      seen += what + " ";
      return what != "'stop'";
    }
  };
  Recorder reader;
  EXPECT_TRUE(scan_strict_json(R"({"a":[1,-2,1.5,null,true,"x"]})", reader));
  EXPECT_EQ(reader.seen, "{ a: [ 1 -2 1.5 null true 'x' ] } ");

  Recorder refusing;
  auto refused = scan_strict_json(R"(["go","stop","never",)", refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no stop signs at line 1 column 12");
  EXPECT_EQ(refusing.seen, "[ 'go' 'stop' ");

  Recorder syntax;
  auto bad = scan_strict_json("[1,]", syntax);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("at line 1 column 4"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace brimvale
