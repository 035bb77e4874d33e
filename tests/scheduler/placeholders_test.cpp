// Tests of a run's texts: cleaned names, filled placeholders and the commands of each action.
#include <gtest/gtest.h>

#include "scheduler/scheduler.hpp"

namespace brimvale::scheduler {
namespace {

using tasks::Action;
using tasks::Placeholders;

// Builds `text` repeated `times` times, used below for names of many two-byte characters.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SanitizeName, DropsWhatCouldBreakACommandAndKeeps64Characters) {
  struct Case {
    std::string_view name;
    std::string text, want;
  };
  // The cut to 64 comes before the trim: 10 blanks and 60 letters keep their first 64 characters,
  // 10 blanks and 54 letters, and trimming leaves 54. Length is counted in characters, not bytes,
  // so 70 copies of the two-byte é keep 64 of them.
  const Case cases[] = {
      {"plain", "Ann", "Ann"},
      {"70 characters", std::string(70, 'a'), std::string(64, 'a')},
      {"leading blanks count towards 64", std::string(10, ' ') + std::string(60, 'b'), std::string(54, 'b')},
      {"quotes, semicolons, backslashes, controls", "A\"n;n\\\x01\t\n\x7f", "Ann"},
      {"C1 control", "A\u0085nn\u009f", "Ann"},
      {"characters outside ASCII count as one each", repeat("\u00e9", 70), repeat("\u00e9", 64)},
      {"bytes that are not UTF-8", "A\xff\xfenn", "Ann"},
      {"trimmed after cleaning", "\x01 Ann \x02", "Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_name(c.text), c.want);
  }
}

TEST(FillPlaceholders, OnePassAndOneArgumentPerValue) {
  struct Case {
    std::string_view name;
    std::string text;
    Placeholders values;
    std::string want;
  };
  // Each value is put in once and not scanned again, so a name such as {server} stays as typed.
  // Outside quotes, a value with a space is wrapped in quotes once its own quotes and semicolons
  // are gone, as in x  quit; inside an open quote it goes in bare; the steam id keeps only its
  // digits.
  const Case cases[] = {
      {"every token", "hi {player} {steamid} on {server}", {"Ann", "76561198000000001", "Main"},
       "hi Ann 76561198000000001 on Main"},
      {"steam id keeps digits only", "{steamid}", {"", "7656x1198-01 ", ""}, "7656119801"},
      {"tokens are case-sensitive and exact", "{Player} { player } {player", {"Ann", "", ""},
       "{Player} { player } {player"},
      {"a name holding a token is not filled again", "kick {player}", {"{server}", "", "Main"}, "kick {server}"},
      {"a name holding the steam id token", "{player}:{steamid}", {"{steamid}", "1", ""}, "{steamid}:1"},
      {"a name with spaces stays one argument", "kick {player} {steamid}", {"Ann Lee", "42", ""},
       "kick \"Ann Lee\" 42"},
      {"quotes in a name cannot open a new argument", "kick {player}", {"x\" ; quit \"", "", ""},
       "kick \"x  quit\""},
      {"inside quotes a name goes in bare", "say \"hi {player}!\"", {"Ann Lee", "", ""}, "say \"hi Ann Lee!\""},
      {"after a closed quote, quoting again", "say \"a\" {server}", {"", "", "My Server"},
       "say \"a\" \"My Server\""},
      {"an empty value outside quotes goes in as \"\"", "say [{player}]", {"", "", ""}, "say [\"\"]"},
      {"one-word values go in bare", "say {server}", {"", "", "Main"}, "say Main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill_placeholders(c.text, c.values), c.want);
  }
}

// An empty value must never let the next argument take its place: "kick {player} \"Bye\"" with no
// player would kick someone named Bye.
TEST(FillPlaceholders, AnEmptyValueKeepsItsArgumentsPlace) {
  struct Case {
    std::string_view name;
    std::string line;
    Placeholders values;
    std::vector<std::string> want;
  };
  // An empty Placeholders leaves all three values empty. Outside quotes an empty value becomes a
  // pair of quotes, so kick gets an empty first argument rather than Bye; a line that is nothing
  // but placeholders filling empty yields no command at all.
  const Case cases[] = {
      {"no player before a quoted reason", "kick {player} \"Bye\"", {}, {"kick \"\" \"Bye\""}},
      {"no steam id of a hand run", "ban {steamid} cheating", {"Ann", "", ""}, {"ban \"\" cheating"}},
      {"a name made only of removed characters", "kick {player} afk", {"\";;\\", "", ""}, {"kick \"\" afk"}},
      {"a steam id without digits", "inventory.giveto {steamid} wood 100", {"", "none", ""},
       {"inventory.giveto \"\" wood 100"}},
      {"every value empty", "say {player} {steamid} {server}", {}, {"say \"\" \"\" \"\""}},
      {"inside quotes an empty value goes in bare", "say \"bye {player}\" now", {}, {"say \"bye \" now"}},
      {"a value that is there goes in as before", "kick {player} \"Bye\"", {"Ann", "", ""}, {"kick Ann \"Bye\""}},
      {"a line of one placeholder is left out", "{player}", {}, {}},
      {"a line of placeholders only is left out", "{player}{steamid}{server}", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a one-line Commands action, so the rule that drops a line is checked along with
    // the filling.
    EXPECT_EQ(action_commands(Action{Action::Commands{c.line}}, c.values), c.want);
  }
}

TEST(ActionCommands, EachActionBecomesItsConsoleLines) {
  struct Case {
    std::string_view name;
    Action action;
    Placeholders values;
    std::vector<std::string> want;
  };
  // Lines split on LF with a CR before it dropped, each trimmed and left out if empty. Restart and
  // Say put their text in one quoted argument with its quotes removed and, as the restart case
  // shows, a newline turned into a space and the ends trimmed; Say fills placeholders first, so
  // the server's own quotes go too.
  const Case cases[] = {
      {"commands split on LF, CR before LF dropped, empty lines left out",
       Action{Action::Commands{"status\r\n\r\n  say hi  \n"}},
       {},
       {"status", "say hi"}},
      {"a line of only a token that fills empty", Action{Action::Commands{"{player}"}}, {}, {}},
      {"a line that fills an empty value keeps its place", Action{Action::Commands{"say {player}"}}, {}, {"say \"\""}},
      {"restart quotes its message", Action{Action::Restart{300, "  Back \"soon\"\nfolks "}},
       {},
       {"restart 300 \"Back soon folks\""}},
      {"say fills, then quotes", Action{Action::Say{"{server}: welcome"}},
       {"", "", "My \"Main\" Server"},
       {"say \"My Main Server: welcome\""}},
      {"say with a spaced name", Action{Action::Say{"{player} joined"}},
       {"Ann Lee", "", ""},
       {"say \"Ann Lee joined\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(action_commands(c.action, c.values), c.want);
  }
}

}  // namespace
}  // namespace brimvale::scheduler
