// Tests of plugin actions: the action words, the plugin-name check and the console commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugins/plugins.hpp"

namespace brimvale::plugins {
namespace {

// The cases show that only the exact lower-case words parse, while a capital, a leading or
// trailing blank, empty text or another word is refused with a message that repeats the input byte
// for byte, e.g. " reload" gives "Unknown plugin action:  reload" with two blanks.
TEST(PluginActions, ActionWordsAreExact) {
  struct Case {
    std::string text;
    std::optional<PluginAction> want;
  };
  const Case cases[] = {{"reload", PluginAction::reload},
                        {"load", PluginAction::load},
                        {"unload", PluginAction::unload},
                        {"Reload", std::nullopt},
                        {" reload", std::nullopt},
                        {"reload ", std::nullopt},
                        {"", std::nullopt},
                        {"delete", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_plugin_action(c.text);
    if (c.want) {
      // ASSERT ends this case before *got is read when parsing failed unexpectedly, and the
      // streamed error shows the parser's own message.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "Unknown plugin action: " + c.text);
    }
  }
}

TEST(PluginActions, OnlySafeNamesPass) {
  struct Case {
    const char* label;
    std::string name;
    bool valid;
  };
  // The 64- and 65-byte names pin the length limit from both sides, and std::string("a\0b", 3)
  // gives an explicit length because building from the literal alone would stop at the NUL and
  // test just "a".
  const Case cases[] = {
      {"every plugin", "*", true},
      {"letters, digits, _ and -", "Admin_Radar-2", true},
      {"64 bytes", std::string(64, 'a'), true},
      {"one byte", "x", true},
      {"65 bytes", std::string(65, 'a'), false},
      {"empty", "", false},
      {"two stars", "**", false},
      {"star in a name", "a*", false},
      {"a space", "My Plugin", false},
      {"a dot", "Plugin.cs", false},
      {"a path", "../x", false},
      {"a separator", "a;b", false},
      {"a line break", "a\nquit", false},
      {"a carriage return", "a\rb", false},
      {"double quotes", "\"a\"", false},
      {"a single quote", "a'b", false},
      {"an accented letter", "Caf\xC3\xA9", false},
      {"a NUL byte", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = check_plugin_name(c.name);
    if (c.valid) {
      ASSERT_TRUE(got) << got.error();
      // On success the check hands back the name unchanged, so a caller can use the returned value
      // as the name.
      EXPECT_EQ(*got, c.name);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "Not a valid plugin name: " + c.name);
    }
  }
}

// Oxide commands use the "oxide." prefix and Carbon commands use "c.", each followed by one blank
// and the name or "*"; only Carbon's list command asks for JSON.
TEST(PluginActions, CommandsPerFramework) {
  EXPECT_EQ(plugin_command(PluginFramework::oxide, PluginAction::reload, "*"), "oxide.reload *");
  EXPECT_EQ(plugin_command(PluginFramework::carbon, PluginAction::unload, "MyPlugin"), "c.unload MyPlugin");
  EXPECT_EQ(plugin_command(PluginFramework::carbon, PluginAction::load, "MyPlugin"), "c.load MyPlugin");
  EXPECT_EQ(plugin_command(PluginFramework::oxide, PluginAction::load, "Kits"), "oxide.load Kits");
  EXPECT_EQ(plugin_list_command(PluginFramework::oxide), "oxide.plugins");
  EXPECT_EQ(plugin_list_command(PluginFramework::carbon), "c.plugins --json");
}

}  // namespace
}  // namespace brimvale::plugins
