// Tests of the plugin list readers: Oxide's numbered text lines, Carbon's JSON, the order and the JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/plugins.hpp"
#include "plugins/plugins_detail.hpp"
#include "platform/strict_json.hpp"
#include "support/long_texts.hpp"

namespace brimvale::plugins {

// gtest finds PrintTo through argument-dependent lookup because it sits in Plugin's namespace, so
// a failed EXPECT_EQ on Plugin values prints every field; absent optionals print "none" and the
// status prints as its integer value.
void PrintTo(const Plugin& p, std::ostream* out) {
  *out << "{name=" << p.name << " title=" << p.title << " version=" << p.version << " author=" << p.author
       << " hook=" << (p.hook_time ? std::to_string(*p.hook_time) : "none")
       << " memory=" << p.memory.value_or("none") << " status=" << static_cast<int>(p.status)
       << " error=" << p.error.value_or("none") << "}";
}

namespace {

using json = nlohmann::json;
constexpr auto none = std::nullopt;

// The positional aggregate initialisation must follow Plugin's member order: hook time, name,
// title, version, author, memory, error, status.
Plugin loaded(std::string name, std::string title, std::string version, std::string author,
              std::optional<double> hook = none, std::optional<std::string> memory = none) {
  return Plugin{
      hook, std::move(name),     std::move(title), std::move(version), std::move(author), std::move(memory),
      none, PluginStatus::loaded};
}

// For unloaded entries the readers repeat the name as the title and leave version, author, figures
// and error empty.
Plugin unloaded(std::string name) {
  return Plugin{none, name, name, "", "", none, none, PluginStatus::unloaded};
}

// A failed record has the same shape as an unloaded one, with the error text added.
Plugin failed(std::string name, std::string error) {
  return Plugin{none, name, name, "", "", none, std::move(error), PluginStatus::failed};
}

TEST(OxidePlugins, LinesOfEachForm) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Plugin> want;
  };
  // Worked cases: "(0.12 s / 3 MB)" has a blank before the s, so it keeps the memory but gives no
  // hook time; "(+1.5e-1ss)" reads as 0.15 with every trailing s dropped; "Spaced.cs.cs" loses one
  // ".cs"; and "(0.1s" without a closing parenthesis stays in the author.
  const Case cases[] = {
      {"loaded with hook time and memory",
       R"(01 "Admin Radar" (5.1.5) by Some Author (0.05s / 1.2 MB) - AdminRadar.cs)",
       loaded("AdminRadar", "Admin Radar", "5.1.5", "Some Author", 0.05, "1.2 MB")},
      {"no memory part", R"(01 "Admin Radar" (5.1.5) by Some Author (0.05s) - AdminRadar.cs)",
       loaded("AdminRadar", "Admin Radar", "5.1.5", "Some Author", 0.05)},
      {"no figures: the author runs to the last dash",
       R"(01 "Admin Radar" (5.1.5) by  Some Author  - AdminRadar.cs)",
       loaded("AdminRadar", "Admin Radar", "5.1.5", "Some Author")},
      {"an author holding a dash keeps it", R"(07 "X" (1.0) by A - B (0.10s / 2 MB) - X.cs)",
       loaded("X", "X", "1.0", "A - B", 0.1, "2 MB")},
      {"a blank before the s: no hook time", R"(02 "T" (1) by A (0.12 s / 3 MB) - T.cs)",
       loaded("T", "T", "1", "A", none, "3 MB")},
      {"several trailing s, sign and exponent", R"(02 "T" (1) by A (+1.5e-1ss) - T.cs)",
       loaded("T", "T", "1", "A", 0.15)},
      {"empty figures", R"(02 "T" (1) by A () - T.cs)", loaded("T", "T", "1", "A")},
      {"figures without a closing parenthesis", R"(02 "T" (1) by A (0.1s - T.cs)",
       loaded("T", "T", "1", "A (0.1s")},
      {"title and version untrimmed, name trimmed, one .cs removed",
       R"(  12   " Spaced " ( 2.0 ) by A -  Spaced.cs.cs  )", loaded("Spaced.cs", " Spaced ", " 2.0 ", "A")},
      {"empty version", R"(03 "T" () by A - T.cs)", loaded("T", "T", "", "A")},
      {"unloaded", "03 MyPlugin - Unloaded", unloaded("MyPlugin")},
      {"unloaded in capitals", "03 MyPlugin -  UNLOADED ", unloaded("MyPlugin")},
      {"failed keeps .cs and the whole reason", "04 Other.cs - Failed to compile: error text",
       failed("Other.cs", "Failed to compile: error text")},
      {"header", "Listing 4 plugins:", none},
      {"free text with a dash", "Server - restarting", none},
      {"number glued to text", R"(1a "T" (1) by A - T.cs)", none},
      {"number alone", "01", none},
      {"empty", "", none},
      {"quoted without closing quote and parenthesis", R"(05 "T (1) by A - T.cs)", none},
      {"quoted without by", R"(05 "T" (1) from A - T.cs)", none},
      {"quoted without a file", R"(05 "T" (1) by A (0.1s))", none},
      {"not quoted without a dash", "06 Lonely", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_oxide_plugins(c.line);
    // Reading succeeds even for lines that match no plugin form; such lines only give an empty
    // list.
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& got = *parsed;
    if (!c.want) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.want);
    }
  }
}

TEST(OxidePlugins, AWholeReplyIsSortedAndLinesEndInCrLf) {
  // The reply mixes CRLF endings, a blank line, a bare "\n" ending and a last line with no ending,
  // and it is listed out of order; the expected list is sorted by title ignoring case, so "zeta"
  // comes last.
  const std::string reply =
      "Listing 4 plugins:\r\n"
      "  01 \"zeta\" (1.0) by Z - Zeta.cs\r\n"
      "\r\n"
      "  02 Alpha - Unloaded\r\n"
      "  03 \"Beta\" (2.0) by B (0.01s / 1 MB) - Beta.cs\r\n"
      "garbage line\n"
      "  04 Gamma.cs - Failed to compile";
  const std::vector<Plugin> want = {unloaded("Alpha"), loaded("Beta", "Beta", "2.0", "B", 0.01, "1 MB"),
                                    failed("Gamma.cs", "Failed to compile"),
                                    loaded("Zeta", "zeta", "1.0", "Z")};
  auto parsed = parse_oxide_plugins(reply);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, want);

  // The line cursor hands out the plugins one by one, then nothing.
  PluginLines lines(reply);
  int count = 0;
  while (parse_plugin_line(lines)) ++count;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(parse_plugin_line(lines), none);
}

TEST(CarbonPlugins, UnreadableRepliesFailAndOtherShapesAreEmpty) {
  // Arrays nested `levels` deep: beyond the limit of outside JSON the list is unreadable.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Empty text, non-JSON, truncated input, trailing text, two documents and nesting one level past
  // json_depth_limit all give the same single message.
  for (const std::string& reply : std::vector<std::string>{"", "not json", "{\"Plugins\": [", "{} trailing",
                                                           "[1] [2]", nested(json_depth_limit + 1)}) {
    SCOPED_TRACE(reply);
    auto got = parse_carbon_plugins(reply);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Could not read Carbon's plugin list.");
  }
  for (const std::string& reply :
       std::vector<std::string>{"null", " \n {} \n", "[1,2]", "42", R"({"Plugins": 3, "Unloaded": {}})",
                                nested(json_depth_limit)}) {
    SCOPED_TRACE(reply);
    auto got = parse_carbon_plugins(reply);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->empty());
  }
}

TEST(CarbonPlugins, LoadedEntriesFieldByField) {
  struct Case {
    const char* name;
    std::string entry;
    std::optional<Plugin> want;
  };
  // Worked cases: Version {"Major":1,"Minor":1.5,"Patch":3,"Build":9} drops the fractional Minor
  // and ignores Build, giving "1.3"; a Major of 2^64-1 is dropped and the Minor of -2 is kept,
  // giving "-2"; TotalHookTime "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5 seconds. "Name" wins over
  // "name" because 'N' (0x4E) sorts before 'n' (0x6E), and nlohmann's parser keeps the last of two
  // identical keys.
  const Case cases[] = {
      {"all members, any case",
       R"({"NAME":"AdminRadar","Title":"Admin Radar","version":{"major":5,"MINOR":1,"Patch":5},"Author":"Some Author","TotalHookTime":0.25})",
       loaded("AdminRadar", "Admin Radar", "5.1.5", "Some Author", 0.25)},
      {"missing name", R"({"Title":"T"})", none},
      {"empty name", R"({"Name":"","Title":"T"})", none},
      {"name of another kind", R"({"Name":true})", none},
      {"not an object", R"("Kits")", none},
      {"numbers for name, title and author", R"({"Name":12,"Title":3.5,"Author":7})",
       loaded("12", "3.5", "", "7")},
      {"empty title shows the name", R"({"Name":"Kits","Title":""})", loaded("Kits", "Kits", "", "")},
      {"version text kept as it is", R"({"Name":"K","Version":" 1.0 "})", loaded("K", "K", " 1.0 ", "")},
      {"version number gives nothing", R"({"Name":"K","Version":2})", loaded("K", "K", "", "")},
      {"version 2.0.11", R"({"Name":"K","Version":{"Major":2,"Minor":0,"Patch":11}})",
       loaded("K", "K", "2.0.11", "")},
      {"missing and unusable parts left out",
       R"({"Name":"K","Version":{"Major":1,"Minor":1.5,"Patch":3,"Build":9}})", loaded("K", "K", "1.3", "")},
      {"parts beyond 64 bits left out", R"({"Name":"K","Version":{"Major":18446744073709551615,"Minor":-2}})",
       loaded("K", "K", "-2", "")},
      {"empty version object", R"({"Name":"K","Version":{}})", loaded("K", "K", "", "")},
      {"hook time in seconds", R"({"Name":"K","TotalHookTime":"90"})", loaded("K", "K", "", "", 90.0)},
      {"hook time in minutes", R"({"Name":"K","TotalHookTime":"1:30"})", loaded("K", "K", "", "", 90.0)},
      {"hook time in hours", R"({"Name":"K","TotalHookTime":"1:02:03.5"})", loaded("K", "K", "", "", 3723.5)},
      {"hook time with a trailing colon", R"({"Name":"K","TotalHookTime":"1:"})", loaded("K", "K", "", "")},
      {"hook time empty", R"({"Name":"K","TotalHookTime":""})", loaded("K", "K", "", "")},
      {"hook time with blanks", R"({"Name":"K","TotalHookTime":"1: 30"})", loaded("K", "K", "", "")},
      {"hook time of another kind", R"({"Name":"K","TotalHookTime":[1]})", loaded("K", "K", "", "")},
      {"the first key in byte order wins", R"({"name":"second","Name":"first"})",
       loaded("first", "first", "", "")},
      {"a duplicate key keeps its last value", R"({"Name":"old","Name":"new"})",
       loaded("new", "new", "", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry is wrapped in one group, because loaded plugins are read from the inner "Plugins"
    // array of a group.
    auto got = parse_carbon_plugins(R"({"Plugins":[{"Name":"Group","Plugins":[)" + c.entry + "]}]}");
    ASSERT_TRUE(got) << got.error();
    if (!c.want) {
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0], *c.want);
    }
  }
}

TEST(CarbonPlugins, GroupsUnloadedAndFailedFiles) {
  // Unloaded paths lose their directories, cut at / or \, and one ".cs" matched with case, so
  // "Qux.CS" keeps its suffix and "" gives a nameless unloaded entry. The group without Plugins,
  // the string group and the non-object entries 5 and 7 add nothing. A failure uses the first
  // error's Message and otherwise "Failed to compile". The failure without a File and the one for
  // "/" add nothing.
  const std::string reply = R"(
    {
      "Plugins": [
        {"Name": "Core", "Plugins": [{"Name": "Foo", "Title": "Foo"}, {"Name": "Zed", "Title": "zed"}]},
        {"Name": "Empty"},
        "not a group",
        {"Name": "Extra", "Plugins": [{"Name": "Bar", "Title": "Bar"}, 5]}
      ],
      "Unloaded": ["carbon/plugins/Foo.cs", "plugins\\Baz.cs", 7, "Qux.CS", ""],
      "Failed": [
        {"File": "carbon/plugins/Foo.cs"},
        {"File": "carbon/plugins/Bar.cs", "Errors": [{"Message": "CS1002: ; expected", "Line": 3}, {"Message": "x"}]},
        {"File": "Quux.cs", "Errors": []},
        {"File": "Empty.cs", "Errors": [{"Message": ""}]},
        {"Errors": [{"Message": "no file"}]},
        {"File": "/"}
      ]
    })";
  auto got = parse_carbon_plugins(reply);
  ASSERT_TRUE(got) << got.error();
  // Both Foos (loaded and unloaded) gave way to the failed one.
  const std::vector<Plugin> want = {
      unloaded(""),
      failed("Bar", "CS1002: ; expected"),
      unloaded("Baz"),
      failed("Empty", "Failed to compile"),
      failed("Foo", "Failed to compile"),
      failed("Quux", "Failed to compile"),
      unloaded("Qux.CS"),
      loaded("Zed", "zed", "", ""),
  };
  EXPECT_EQ(*got, want);
}

// Sections chosen as a document would choose them (the first key in byte order, a repeated key's
// last value), and failures taking the place of every plugin of their name collected before them,
// in the collected order.
TEST(CarbonPlugins, SectionsDuplicatesAndFailuresInOrder) {
  // Expected result: "Plugins" and "Failed" beat their lower-case twins, so the K.cs failure
  // listed under "failed" is ignored. The second "Unloaded" replaces the first, so Gone is absent.
  // The group whose "Plugins" repeats as 5 gives nothing. Deep's object Major is dropped, leaving
  // version "2". The later A.cs failure, whose first error is 5 rather than an object, replaces
  // the earlier one and also removes loaded and unloaded A. File 12 reads as "12", and the empty
  // and nested failures add nothing.
  const std::string reply = R"({
    "plugins": [{"Plugins": [{"Name": "lower-case section loses"}]}],
    "Plugins": [
      {"Plugins": [{"Name": "K", "Version": "1"}, {"Name": "A"}, {"Name": "K", "Version": "2"}],
       "plugins": [{"Name": "lower-case group member loses"}]},
      {"Plugins": [{"Name": "dropped by the repeated key"}], "Plugins": 5},
      {"Plugins": [{"Name": "Deep", "Extra": {"Plugins": [{"Name": "not an entry"}]}, "Version": {"Major": {"x": 1}, "Minor": 2}}]}
    ],
    "Unloaded": ["x/Gone.cs"],
    "Unloaded": ["K.cs", ["Nested.cs"], "B.cs", {"File": "Obj.cs"}, "A.cs"],
    "failed": [{"File": "K.cs"}],
    "Failed": [
      {"File": "A.cs", "Errors": [{"message": "first"}]},
      {"File": "B.cs"},
      {"File": "A.cs", "Errors": [5, {"Message": "not the first error"}]},
      {"File": ""},
      {"File": 12, "Errors": [{"Message": {"deep": "x"}}]},
      [{"File": "Nested.cs"}]
    ]
  })";
  auto got = parse_carbon_plugins(reply);
  ASSERT_TRUE(got) << got.error();
  const std::vector<Plugin> want = {
      failed("12", "Failed to compile"),
      failed("A", "Failed to compile"),
      failed("B", "Failed to compile"),
      loaded("Deep", "Deep", "2", ""),
      loaded("K", "K", "1", ""),
      loaded("K", "K", "2", ""),
      unloaded("K"),
  };
  EXPECT_EQ(*got, want);

  // A reply unreadable only at its very end is refused, whatever came before (up to as many
  // plugins as a list may hold, so only the fault refuses it).
  std::string long_list = R"({"Unloaded":[)";
  for (std::size_t i = 0; i + 1 < max_plugins; ++i) long_list += R"("a",)";
  // The three endings are: cut off mid-array, one closing brace too many, and valid JSON with a
  // repeated key followed by the trailing text " x".
  for (const std::string& bad : {long_list, long_list + "\"a\"]}}", long_list + "\"a\"], \"Unloaded\": 1} x"}) {
    auto unreadable = parse_carbon_plugins(bad);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Could not read Carbon's plugin list.");
  }
}

// Random mixes of plugins, unloaded files and failures with few names, against the list as the
// rules describe it: each failure removes every plugin of its name collected so far, then joins.
TEST(CarbonPlugins, RandomMixesAsTheStepByStepRules) {
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator makes every round reproducible; only the upper 16
  // bits are used because the low bits of such generators repeat with short periods.
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<Plugin> model;
    json loaded_entries = json::array();
    json unloaded_files = json::array();
    json failures = json::array();
    const std::uint32_t count = next(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Names are drawn from just four letters, a to d, so loaded, unloaded and failed entries
      // often share a name.
      const std::string name(1, static_cast<char>('a' + next(4)));
      const std::string version = std::to_string(i);
      loaded_entries.push_back({{"Name", name}, {"Version", version}});
      model.push_back(loaded(name, name, version, ""));
    }
    for (std::uint32_t i = 0, n = next(6); i < n; ++i) {
      const std::string name(1, static_cast<char>('a' + next(4)));
      unloaded_files.push_back("plugins/" + name + ".cs");
      model.push_back(unloaded(name));
    }
    for (std::uint32_t i = 0, n = next(8); i < n; ++i) {
      const std::string name(1, static_cast<char>('a' + next(4)));
      const std::string error = "error " + std::to_string(i);
      failures.push_back({{"File", name + ".cs"}, {"Errors", json::array({{{"Message", error}}})}});
      // The model applies the rule directly: a failure removes every record of its name collected
      // so far, including an earlier failure, and is then appended.
      std::erase_if(model, [&](const Plugin& p) { return p.name == name; });
      model.push_back(failed(name, error));
    }
    // The reader returns a sorted list, so the model is sorted with the same function before the
    // two are compared.
    sort_plugins(model);
    const json reply = {{"Plugins", json::array({{{"Plugins", loaded_entries}}})},
                        {"Unloaded", unloaded_files},
                        {"Failed", failures}};
    auto got = parse_carbon_plugins(reply.dump());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, model);
  }
}

// `count` entries made by `entry(i)`, joined by `separator`.
std::string joined(std::size_t count, std::string_view separator, const std::function<std::string(std::size_t)>& entry) {
  // e.g. joined(3, ",", f) gives f(0),f(1),f(2), with no separator before the first entry or after
  // the last.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += entry(i);
  }
  return text;
}

// Every entry that gives a plugin counts toward the limit, in either framework's list and in every
// section of Carbon's; one more is refused with its own text.
TEST(PluginLists, MoreThanTenThousandPluginsAreRefused) {
  const std::string refusal = "The server's plugin list has more than 10,000 plugins, so it was not read.";
  // e.g. oxide_line(7) is "7 P7 - Unloaded"; the "free text" separator lines match no plugin form,
  // so they do not count toward the limit.
  const auto oxide_line = [](std::size_t i) { return std::to_string(i) + " P" + std::to_string(i) + " - Unloaded"; };
  const auto oxide = [&](std::size_t count) { return "Plugins:\n" + joined(count, "\nfree text\n", oxide_line); };
  const auto entry = [](std::size_t i) { return R"({"Name":"P)" + std::to_string(i) + R"("})"; };
  const auto file = [](std::size_t i) { return R"("plugins/U)" + std::to_string(i) + R"(.cs")"; };
  const auto failure = [](std::size_t i) { return R"({"File":"F)" + std::to_string(i) + R"(.cs"})"; };
  const auto carbon = [&](std::size_t loaded, std::size_t unloaded, std::size_t failed) {
    return R"({"Plugins":[{"Plugins":[)" + joined(loaded, ",", entry) + R"(]}],"Unloaded":[)" +
           joined(unloaded, ",", file) + R"(],"Failed":[)" + joined(failed, ",", failure) + "]}";
  };
  struct Case {
    const char* name;
    std::function<Result<std::vector<Plugin>>()> read;
    std::optional<std::size_t> plugins;  // none: refused
  };
  // The limit covers all of Carbon's sections together: 4000 + 3000 + 3000 is accepted, and one
  // more failure is refused. The leading {} has no name and gives no plugin, so it does not count.
  const Case cases[] = {
      {"Oxide, 10,000 lines", [&] { return parse_oxide_plugins(oxide(10000)); }, 10000},
      {"Oxide, 10,001 lines", [&] { return parse_oxide_plugins(oxide(10001)); }, none},
      {"Carbon, 10,000 loaded", [&] { return parse_carbon_plugins(carbon(10000, 0, 0)); }, 10000},
      {"Carbon, 10,001 loaded", [&] { return parse_carbon_plugins(carbon(10001, 0, 0)); }, none},
      {"Carbon, 10,001 unloaded", [&] { return parse_carbon_plugins(carbon(0, 10001, 0)); }, none},
      {"Carbon, 10,001 failed", [&] { return parse_carbon_plugins(carbon(0, 0, 10001)); }, none},
      {"Carbon, 10,000 of every kind", [&] { return parse_carbon_plugins(carbon(4000, 3000, 3000)); }, 10000},
      {"Carbon, 10,001 of every kind", [&] { return parse_carbon_plugins(carbon(4000, 3000, 3001)); }, none},
      {"Carbon, entries without a name do not count",
       [&] { return parse_carbon_plugins(R"({"Plugins":[{"Plugins":[{},)" + joined(10000, ",", entry) + "]}]}"); },
       10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.read();
    if (c.plugins) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->size(), *c.plugins);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), refusal);
    }
  }
}

TEST(PluginOrder, TitlesIgnoringCaseThenNames) {
  // Expected order: titles compared ignoring case, so "alpha" comes before "Beta"; the two "Tools"
  // titles are separated by name, tools-a first; and the UTF-8 É starts with byte 0xC3, above
  // every ASCII letter.
  std::vector<Plugin> plugins = {
      loaded("e",
             "\xC3\x89"
             "clair",
             "", ""),  // É sorts after every ASCII letter
      loaded("tools-b", "Tools", "", ""),
      loaded("b", "Beta", "", ""),
      loaded("tools-a", "Tools", "", ""),
      loaded("a", "alpha", "", ""),
      loaded("same", "same", "1", ""),
      loaded("same", "SAME", "2", ""),
  };
  sort_plugins(plugins);
  std::vector<std::string> order;
  for (const auto& p : plugins) order.push_back(p.name + p.version);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "same1", "same2", "tools-a", "tools-b", "e"}));

  // When one title is a prefix of the other ignoring case, the shorter one ("ab") sorts first.
  EXPECT_TRUE(plugin_order(loaded("x", "ab", "", ""), loaded("x", "ABC", "", "")));  // a prefix first
  EXPECT_FALSE(plugin_order(loaded("x", "ABC", "", ""), loaded("x", "ab", "", "")));
  // Full lower-casing beyond ASCII: a capital sigma equals the small one, so the names decide.
  EXPECT_FALSE(plugin_order(loaded("y", "\xCE\xA3", "", ""), loaded("x", "\xCF\x83", "", "")));
  EXPECT_TRUE(plugin_order(loaded("x", "\xCE\xA3", "", ""), loaded("y", "\xCF\x83", "", "")));
}

TEST(PluginsJson, EveryMemberAndNulls) {
  const std::vector<Plugin> plugins = {
      loaded("A", "A", "1", "me", 0.5, "1 MB"),
      loaded("B", "B", "", "", std::numeric_limits<double>::infinity()),
      failed("C.cs", "boom"),
  };
  // The JSON keys are name, title, version, author, hookTime, memory, status and error. A missing
  // optional becomes null, and so does the infinite hook time, since JSON has no infinity.
  const json want = json::parse(R"([
    {"name":"A","title":"A","version":"1","author":"me","hookTime":0.5,"memory":"1 MB","status":"loaded","error":null},
    {"name":"B","title":"B","version":"","author":"","hookTime":null,"memory":null,"status":"loaded","error":null},
    {"name":"C.cs","title":"C.cs","version":"","author":"","hookTime":null,"memory":null,"status":"failed","error":"boom"}
  ])");
  EXPECT_EQ(plugins_json(plugins), want);
  EXPECT_EQ(plugins_json({unloaded("D")})[0]["status"], "unloaded");

  // The answer written straight from the records is the text of the document it replaces.
  std::vector<Plugin> odd = plugins;
  // The extra records add a name that needs escaping, a title the test marks as bad UTF-8, a NaN
  // hook time and a tiny 1e-7 hook time with empty memory; plugins_text must match write_json of
  // the document byte for byte for these too, and for an empty list.
  odd.push_back(loaded("E\"\n", "bad \xf0\x9f utf-8", "", "", std::numeric_limits<double>::quiet_NaN()));
  odd.push_back(loaded("F", "F", "", "", 1e-7, ""));
  for (const auto& list : {std::vector<Plugin>{}, odd}) {
    const auto text = plugins_text(list);
    EXPECT_EQ(std::string(text.begin(), text.end()), write_json(plugins_json(list)));
  }
}

// A plugin's texts reach the window at most page_text_bytes long, from either framework's list and
// in both forms of the answer; the records keep them whole.
TEST(PluginsJson, EveryTextIsCutForTheWindowAndTheRecordKeepsItWhole) {
  for (const auto& c : test::long_texts()) {
    SCOPED_TRACE(c.name);
    const std::string& t = c.text;
    // Each reply gives one loaded plugin with t in every text field, plus one failed plugin whose
    // error ends in t. Oxide's failure keeps the "Failed to compile: " prefix, and Carbon's takes
    // the bare message.
    const std::pair<std::string_view, std::string> replies[] = {
        {"Oxide", "01 \"" + t + "\" (" + t + ") by " + t + " (0.05s / " + t + ") - " + t + ".cs\n" + "02 " +
                      t + "F - Failed to compile: " + t},
        {"Carbon", json{{"Plugins",
                         {{{"Name", "Group"},
                           {"Plugins", {{{"Name", t}, {"Title", t}, {"Version", t}, {"Author", t}}}}}}},
                        {"Failed", {{{"File", "p/" + t + "F.cs"}, {"Errors", {{{"Message", t}}}}}}}}
                       .dump()},
    };
    for (const auto& [framework, reply] : replies) {
      SCOPED_TRACE(framework);
      // A line of Oxide's list marks its title and figures with parentheses: a text that brings its
      // own cannot be read back whole from it.
      if (framework == "Oxide" && t.find('(') != std::string::npos) continue;
      const auto list = framework == "Oxide" ? parse_oxide_plugins(reply) : parse_carbon_plugins(reply);
      ASSERT_TRUE(list) << list.error();
      ASSERT_EQ(list->size(), 2u);
      // The list is sorted by title, so the two records can come in either order and are told
      // apart by status.
      const Plugin& loaded_one = (*list)[0].status == PluginStatus::loaded ? (*list)[0] : (*list)[1];
      const Plugin& failed_one = (*list)[0].status == PluginStatus::failed ? (*list)[0] : (*list)[1];
      EXPECT_TRUE(loaded_one.name == t && loaded_one.title == t && loaded_one.version == t &&
                  loaded_one.author == t);
      EXPECT_TRUE(failed_one.error && failed_one.error->ends_with(t));
      const auto text = plugins_text(*list);
      // Both the document built from the records and the text parsed back must show the cut forms,
      // while the records above kept t whole.
      for (const json& answer : {plugins_json(*list), json::parse(text.begin(), text.end())}) {
        for (const json& plugin : answer) {
          if (plugin["status"] == "failed") {
            // An error is compared with page_text of the whole stored error, so for Oxide the cut
            // counts the prefix as well.
            EXPECT_TRUE(plugin["error"] == platform::page_text(*failed_one.error));
            continue;
          }
          for (const char* key : {"name", "title", "version", "author"}) {
            EXPECT_TRUE(plugin[key] == c.shown) << key << " " << plugin[key].get<std::string>().size();
          }
          // Only Oxide's reply carries a memory figure; Carbon's entries have none.
          if (framework == "Oxide") {
            EXPECT_TRUE(plugin["memory"] == c.shown);
          }
        }
      }
      EXPECT_EQ(std::string(text.begin(), text.end()), write_json(plugins_json(*list)));
    }
  }
}

TEST(PluginHelpers, DecimalFloatsAsTheFrameworksPrintThem) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // Worked cases: "100e307" and "0.0001e313" are both 1e309, beyond the largest double, so they
  // give infinity, while "0.001e311" is 1e308 and stays finite. 400 zeros read as infinity or zero
  // rather than failing. Blanks, hex, a NaN payload, a bare exponent, a lone point, a comma and
  // doubled signs are refused.
  const Case cases[] = {
      {"1" + std::string(400, '0'), inf},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0.05", 0.05},
      {"+5", 5.0},
      {"-2.5e1", -25.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"INF", inf},
      {"-infinity", -inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"100e307", inf},
      {"0.0001e313", inf},
      {"0.0001e-330", 0.0},
      {"0.001e311", 1e308},
      {"", none},
      {"+-5", none},
      {"-+5", none},
      {" 5", none},
      {"5 ", none},
      {"0x10", none},
      {"nan(1)", none},
      {"1e", none},
      {".", none},
      {"1,5", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_decimal_float(c.text), c.want);
  }
  // NaN never compares equal to itself, so EXPECT_EQ cannot check it and std::isnan is used
  // instead.
  const auto nan = read_decimal_float("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PluginHelpers, StemsAndCaseBlindMembers) {
  struct Case {
    const char* path;
    const char* stem;
  };
  // plugin_stem cuts at either slash kind and removes one ".cs" matched with case: "Baz.cs.cs"
  // keeps one ".cs", "Qux.CS" keeps its suffix, and "dir/" and ".cs" leave nothing.
  const Case stems[] = {{"plugins/Foo.cs", "Foo"},
                        {"a\\b/c\\Bar.cs", "Bar"},
                        {"Baz.cs.cs", "Baz.cs"},
                        {"Qux.CS", "Qux.CS"},
                        {"dir/", ""},
                        {".cs", ""}};
  for (const auto& c : stems) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(plugin_stem(c.path), c.stem);
  }
  const json entry = json::parse(R"({"FILE":"x.cs","file":7,"Count":1.5,"Flag":true})");
  EXPECT_EQ(field_text(entry, "file"), "x.cs");  // "FILE" comes first in byte order
  // field_text matches member names ignoring case and gives a number as its text ("1.5"); a
  // boolean or a missing member gives "".
  EXPECT_EQ(field_text(entry, "count"), "1.5");
  EXPECT_EQ(field_text(entry, "flag"), "");
  EXPECT_EQ(field_text(entry, "missing"), "");
  // A lookup on an array finds nothing, even with a key that looks like an index.
  EXPECT_EQ(field_ci(json::array({1}), "0"), nullptr);
}

}  // namespace
}  // namespace brimvale::plugins
