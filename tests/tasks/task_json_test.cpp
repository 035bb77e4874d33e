// Tests of the task records' JSON: the window's objects and the stored trigger and action texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/long_texts.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

using json = nlohmann::json;

TEST(TaskJson, StoredTextsKeepKindFirstAndEscapeOnlyWhatJsonRequires) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"daily every day", trigger_to_text(Trigger{Trigger::Daily{{"04:00"}, {}}}),
       R"({"kind":"daily","times":["04:00"],"days":[]})"},
      {"daily on days", trigger_to_text(Trigger{Trigger::Daily{{"04:00", "16:30"}, {1, 7}}}),
       R"({"kind":"daily","times":["04:00","16:30"],"days":[1,7]})"},
      {"interval", trigger_to_text(Trigger{Trigger::Interval{30}}), R"({"kind":"interval","minutes":30})"},
      {"join", trigger_to_text(Trigger{Trigger::Join{}}), R"({"kind":"join"})"},
      {"leave", trigger_to_text(Trigger{Trigger::Leave{}}), R"({"kind":"leave"})"},
      {"restart", action_to_text(Action{Action::Restart{300, "Back soon"}}),
       R"({"kind":"restart","seconds":300,"message":"Back soon"})"},
      {"say with a line break and an accent", action_to_text(Action{Action::Say{"Caf\u00e9\nopen"}}),
       "{\"kind\":\"say\",\"message\":\"Caf\u00e9\\nopen\"}"},
      {"commands with quotes, slash, tab and a bell",
       action_to_text(Action{Action::Commands{"say \"hi\" a/b\\c\t\x07\x7f"}}),
       "{\"kind\":\"commands\",\"commands\":\"say \\\"hi\\\" a/b\\\\c\\t\\u0007\x7f\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.want);
  }
}

// Every kind of trigger and action has to read back equal to what was written.
TEST(TaskJson, StoredTextsReadBack) {
  const Trigger triggers[] = {Trigger{Trigger::Daily{{"04:00", "23:59"}, {2, 5}}}, Trigger{Trigger::Interval{10080}},
                              Trigger{Trigger::Join{}}, Trigger{Trigger::Leave{}}};
  for (const auto& trigger : triggers) {
    auto read = trigger_from_text(trigger_to_text(trigger));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, trigger);
  }
  const Action actions[] = {Action{Action::Restart{3600, "quote \" and \u00e9"}}, Action{Action::Say{"line\r\nbreak"}},
                            Action{Action::Commands{"status\nsay hi"}}};
  for (const auto& action : actions) {
    auto read = action_from_text(action_to_text(action));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, action);
  }
}

TEST(TaskJson, TriggerReaderRules) {
  struct Case {
    std::string_view name, text;
    std::optional<Trigger> want;  // none: refused
  };
  // The readers accept "kind" anywhere, match it case-sensitively and ignore unrelated members. A
  // missing days list means every day, but null is refused. Days have to fit 0..255, and 0 and 9
  // pass unchanged because only saving normalises them. Minutes have to be a whole number from 0
  // to 4294967295, so 0 is read here although save_task refuses it.
  const Case cases[] = {
      {"daily without days is every day", R"({"kind":"daily","times":["04:00"]})",
       Trigger{Trigger::Daily{{"04:00"}, {}}}},
      {"kind last", R"({"times":["04:00"],"days":[1],"kind":"daily"})", Trigger{Trigger::Daily{{"04:00"}, {1}}}},
      {"days 0 and 9 read as they are", R"({"kind":"daily","times":["04:00"],"days":[0,9]})",
       Trigger{Trigger::Daily{{"04:00"}, {0, 9}}}},
      {"join ignores other members", R"({"kind":"join","times":["04:00"]})", Trigger{Trigger::Join{}}},
      {"minutes 0 is read", R"({"kind":"interval","minutes":0})", Trigger{Trigger::Interval{0}}},
      {"largest minutes", R"({"kind":"interval","minutes":4294967295})", Trigger{Trigger::Interval{4294967295u}}},
      {"daily without times", R"({"kind":"daily","days":[1]})", std::nullopt},
      {"days null", R"({"kind":"daily","times":["04:00"],"days":null})", std::nullopt},
      {"day 300", R"({"kind":"daily","times":["04:00"],"days":[300]})", std::nullopt},
      {"day -1", R"({"kind":"daily","times":["04:00"],"days":[-1]})", std::nullopt},
      {"time not a string", R"({"kind":"daily","times":[400]})", std::nullopt},
      {"capital kind", R"({"kind":"Daily","times":["04:00"]})", std::nullopt},
      {"unknown kind", R"({"kind":"hourly"})", std::nullopt},
      {"no kind", R"({"minutes":5})", std::nullopt},
      {"kind not a string", R"({"kind":1})", std::nullopt},
      {"minutes fractional", R"({"kind":"interval","minutes":1.5})", std::nullopt},
      {"minutes negative", R"({"kind":"interval","minutes":-5})", std::nullopt},
      {"minutes too large", R"({"kind":"interval","minutes":4294967296})", std::nullopt},
      {"minutes null", R"({"kind":"interval","minutes":null})", std::nullopt},
      {"not an object", R"(["daily"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_json = trigger_from_json(json::parse(c.text));
    auto from_text = trigger_from_text(c.text);
    // The JSON reader and the text reader have to agree on every case, refusals included.
    ASSERT_EQ(from_json.ok(), c.want.has_value());
    ASSERT_EQ(from_text.ok(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*from_json, *c.want);
      EXPECT_EQ(*from_text, *c.want);
    }
  }
}

TEST(TaskJson, ActionReaderRules) {
  struct Case {
    std::string_view name, text;
    std::optional<Action> want;
  };
  // Every member of a kind is required with its exact type. Extra members are ignored, and kind is
  // matched case-sensitively.
  const Case cases[] = {
      {"restart", R"({"seconds":300,"message":"","kind":"restart"})", Action{Action::Restart{300, ""}}},
      {"say", R"({"kind":"say","message":"hi","extra":[1]})", Action{Action::Say{"hi"}}},
      {"commands", R"({"kind":"commands","commands":"status"})", Action{Action::Commands{"status"}}},
      {"restart without message", R"({"kind":"restart","seconds":300})", std::nullopt},
      {"restart with seconds as text", R"({"kind":"restart","seconds":"300","message":""})", std::nullopt},
      {"say message null", R"({"kind":"say","message":null})", std::nullopt},
      {"commands not a string", R"({"kind":"commands","commands":["status"]})", std::nullopt},
      {"capital kind", R"({"kind":"Say","message":"hi"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_json = action_from_json(json::parse(c.text));
    auto from_text = action_from_text(c.text);
    ASSERT_EQ(from_json.ok(), c.want.has_value());
    ASSERT_EQ(from_text.ok(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*from_json, *c.want);
      EXPECT_EQ(*from_text, *c.want);
    }
  }
}

TEST(TaskJson, StoredTextsRefuseWhatTheWindowsFormAllows) {
  // A stored text is one object and nothing else, with no member given twice.
  EXPECT_FALSE(trigger_from_text(R"({"kind":"join","kind":"join"})"));
  EXPECT_FALSE(trigger_from_text(R"({"kind":"interval","minutes":5,"minutes":6})"));
  EXPECT_FALSE(action_from_text(R"({"kind":"say","message":"a"} {})"));
  EXPECT_FALSE(action_from_text(R"({"kind":"say","message":"a")"));
  // Blanks and a line break around the single object are accepted.
  EXPECT_TRUE(action_from_text(" {\"kind\":\"say\",\"message\":\"a\"} \n"));
}

TEST(TaskJson, WindowObjectCarriesAllTenKeysInAscendingOrder) {
  Task task;
  task.server_id = 3;
  task.name = "Nightly";
  task.trigger = Trigger{Trigger::Daily{{"04:00"}, {1, 2}}};
  task.action = Action{Action::Restart{300, "bye"}};
  task.timezone = "Europe/Berlin";
  // The window's object has camelCase keys sorted ascending at every level, so "kind" is not first
  // here as it is in stored texts. Unset ids and run fields are null, and enabled defaults to
  // true.
  EXPECT_EQ(
      task_to_json(task).dump(),
      R"({"action":{"kind":"restart","message":"bye","seconds":300},"enabled":true,"id":null,"lastResult":null,)"
      R"("lastRun":null,"name":"Nightly","nextRun":null,"serverId":3,"timezone":"Europe/Berlin",)"
      R"("trigger":{"days":[1,2],"kind":"daily","times":["04:00"]}})");

  task.id = 7;
  task.last_run = 100;
  task.last_result = "Done";
  task.next_run = 200;
  task.enabled = false;
  // The list holds one object per task, in the order given.
  const json list = tasks_to_json({task, task});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], 7);
  EXPECT_EQ(list[1]["lastRun"], 100);
  EXPECT_EQ(list[1]["lastResult"], "Done");
  EXPECT_EQ(list[1]["nextRun"], 200);
  EXPECT_EQ(list[1]["enabled"], false);
}

// A recorded result may quote a server ("Failed: " and its words): the window gets it cut. What the
// user wrote (the commands, the message) is theirs and goes whole, or a save of what the window
// shows would lose it.
TEST(TaskJson, TheLastResultIsCutForTheWindowAndTheUsersTextsGoWhole) {
  // For each case, long_texts gives a text and `shown`, the form the window should get. Only
  // lastResult is cut; the commands, the same text plus 1000 z's, must come through whole.
  for (const auto& c : test::long_texts("Failed: ")) {
    SCOPED_TRACE(c.name);
    Task task;
    task.server_id = 3;
    task.trigger = Trigger{Trigger::Interval{5}};
    task.action = Action{Action::Commands{c.text + test::repeat_text("z", 1000)}};
    task.last_result = c.text;
    const json object = task_to_json(task);
    // On failure, the size of what was sent is printed, to show where the cut fell.
    EXPECT_TRUE(object["lastResult"] == c.shown) << object["lastResult"].get<std::string>().size();
    EXPECT_TRUE(object["action"]["commands"] == c.text + test::repeat_text("z", 1000));
  }
}

}  // namespace
}  // namespace brimvale::tasks
