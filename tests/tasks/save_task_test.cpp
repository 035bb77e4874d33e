// Tests of saving a task: the rules in their order, what is normalised, the next run and the write.
#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/schema.hpp"
#include "tasks/tasks.hpp"

namespace brimvale::tasks {
namespace {

// 2026-03-04 (a Wednesday) 00:00:00 UTC.
constexpr std::int64_t now = 1772582400;

// The task has server 1, a fixed name and a zone that defaults to UTC. Fields not set here keep
// their defaults, and a saved one is given an id by save_task.
Task make(Trigger trigger, Action action, std::string zone = "UTC") {
  Task task;
  task.server_id = 1;
  task.name = "Task";
  task.trigger = std::move(trigger);
  task.action = std::move(action);
  task.timezone = std::move(zone);
  return task;
}

Trigger daily(std::vector<std::string> times, std::vector<std::uint8_t> days = {}) {
  return Trigger{Trigger::Daily{std::move(times), std::move(days)}};
}
// A chat action that passes every rule, shared by the cases whose action is not under test.
const Action say{Action::Say{"hello"}};

class SaveTask : public test::Sandbox {
 protected:
  // Each test starts from a fresh store file in its own sandbox, the same file that row_count
  // opens directly.
  void SetUp() override {
    Sandbox::SetUp();
    auto opened = open_tasks_store(dir() / "fenmark.db");
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  // The count goes through a separate raw connection, so it sees only what the store wrote to the
  // file.
  int row_count() {
    return test::open_raw(dir() / "fenmark.db").execAndGet("SELECT COUNT(*) FROM web_tasks").getInt();
  }

  std::unique_ptr<TaskStore> store_;
};

TEST_F(SaveTask, RulesAnswerTheFirstBrokenOneAndWriteNothing) {
  struct Case {
    std::string_view name;
    Task task;
    std::string want;
  };
  // The cases pin the rule order. The zone is checked first, even for a join task with a blank
  // message, and is not trimmed. Next comes the interval, 1 to 10080 minutes, then the times and
  // the action texts. The restart warning, at most 3600 seconds, is checked before the rule
  // against restarts on join or leave. A bad time is quoted as received, leading blank included.
  const Case cases[] = {
      {"unknown zone comes first", make(Trigger{Trigger::Join{}}, Action{Action::Say{"  "}}, "Nowhere/City"),
       "Unknown time zone: Nowhere/City"},
      {"zone is not trimmed", make(daily({"04:00"}), say, " UTC"), "Unknown time zone:  UTC"},
      {"interval 0", make(Trigger{Trigger::Interval{0}}, say), "Pick between 1 minute and 1 week."},
      {"interval over a week", make(Trigger{Trigger::Interval{10081}}, say), "Pick between 1 minute and 1 week."},
      {"no times", make(daily({}), say), "Add at least one time of day."},
      {"only blank times", make(daily({" ", ""}), say), "Add at least one time of day."},
      {"bad time named as received", make(daily({"04:00", " 25:00", "05:00"}), say), "\" 25:00\" isn't a time like 04:00."},
      {"blank chat message", make(daily({"04:00"}), Action{Action::Say{" \n\t"}}), "Write the chat message."},
      {"blank commands", make(daily({"04:00"}), Action{Action::Commands{"\r\n"}}), "Add at least one command."},
      {"restart warning too long", make(daily({"04:00"}), Action{Action::Restart{3601, ""}}),
       "The restart warning can be at most 60 minutes."},
      {"long warning wins over the join rule", make(Trigger{Trigger::Join{}}, Action{Action::Restart{3601, ""}}),
       "The restart warning can be at most 60 minutes."},
      {"restart on leave", make(Trigger{Trigger::Leave{}}, Action{Action::Restart{300, ""}}),
       "A restart can't run every time a player joins or leaves."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_task(*store_, c.task, now);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.want);
  }
  // No refused save, in any case, left a row behind.
  EXPECT_EQ(row_count(), 0);
}

TEST_F(SaveTask, NormalisesTimesDaysAndName) {
  // Blank times are dropped, and the rest are rewritten as HH:MM, merged and sorted: "4:5" and "
  // 04:05" both become "04:05", giving {"04:05", "16:00"}. Days are treated the same way after 9
  // and 0 are dropped: {7, 1, 1, 9, 0} becomes {1, 7}. The name is trimmed, then cut to 80.
  Task task = make(daily({"16:00", "4:5", " ", " 04:05", "16:00"}, {7, 1, 1, 9, 0}), say);
  task.name = "  " + std::string(100, 'x') + "  ";
  auto saved = save_task(*store_, task, now);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->trigger, daily({"04:05", "16:00"}, {1, 7}));
  EXPECT_EQ(saved->name, std::string(80, 'x'));

  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> days;
  };
  // Both lists are stored as an empty list, the same as every day.
  const Case every_day[] = {{"all seven", {1, 2, 3, 4, 5, 6, 7}}, {"only out of range", {0, 9}}};
  for (const auto& c : every_day) {
    SCOPED_TRACE(c.name);
    Task t = make(daily({"04:00"}, c.days), say);
    auto s = save_task(*store_, t, now);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(std::get<Trigger::Daily>(s->trigger.value).days, std::vector<std::uint8_t>{});
  }

  // 80 characters outside ASCII stay whole although they take more than 80 bytes.
  Task wide = make(daily({"04:00"}), say);
  std::string eighty;
  // Each U+00E9 is two bytes in UTF-8, so these 80 characters are 160 bytes. The cut counts
  // characters, not bytes.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  wide.name = eighty + "\u00e9\u00e9";
  auto w = save_task(*store_, wide, now);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->name, eighty);
}

TEST_F(SaveTask, BlankNamesTakeTheDefaultOfTheirKind) {
  struct Case {
    std::string_view name;
    Task task;
    std::string want;
  };
  const Case cases[] = {
      {"restart", make(daily({"04:00"}), Action{Action::Restart{300, ""}}), "Scheduled restart"},
      {"join", make(Trigger{Trigger::Join{}}, Action{Action::Commands{"status"}}), "When a player joins"},
      {"leave", make(Trigger{Trigger::Leave{}}, say), "When a player leaves"},
      {"commands", make(Trigger{Trigger::Interval{5}}, Action{Action::Commands{"status"}}), "Commands"},
      {"chat", make(Trigger{Trigger::Interval{5}}, say), "Chat message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Task task = c.task;
    // The ideographic space U+3000 counts as blank, the same as ASCII spaces.
    task.name = " \u3000 ";
    auto saved = save_task(*store_, task, now);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->name, c.want);
  }
}

TEST_F(SaveTask, NextRunAndTheUpdateThatKeepsRunHistory) {
  Task task = make(daily({"04:00"}), Action{Action::Say{"  spaced  "}});
  task.enabled = false;
  // next_run, last_run and last_result supplied by the caller are ignored. save_task derives the
  // first and reads the other two from the row.
  task.next_run = 5;  // what the window sends plays no part
  task.last_run = 6;
  task.last_result = "sent by the window";
  auto saved = save_task(*store_, task, now);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->id);
  // A disabled task has no next run.
  EXPECT_EQ(saved->next_run, std::nullopt);
  EXPECT_EQ(saved->last_run, std::nullopt);
  EXPECT_EQ(saved->last_result, std::nullopt);
  // Unlike the name, the chat message is not trimmed.
  EXPECT_EQ(saved->action, (Action{Action::Say{"  spaced  "}})) << "stored unchanged";

  // This writes last_run 42 and "Done" into the row, and the following save must keep them
  // although `edit` still carries neither.
  record_task_run(*store_, *saved->id, 42, "Done", std::nullopt);
  Task edit = *saved;
  edit.enabled = true;
  auto enabled = save_task(*store_, edit, now);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(enabled->id, saved->id);
  // now is midnight UTC, so the next 04:00 in UTC is now + 4 * 3600 = now + 14400.
  EXPECT_EQ(enabled->next_run, now + 4 * 3600);
  EXPECT_EQ(enabled->last_run, 42);
  EXPECT_EQ(enabled->last_result, "Done");

  // A join task has no next run even when enabled.
  auto join = save_task(*store_, make(Trigger{Trigger::Join{}}, say), now);
  ASSERT_TRUE(join) << join.error();
  EXPECT_EQ(join->next_run, std::nullopt);

  ASSERT_TRUE(delete_task(*store_, *saved->id));
  // edit still carries the deleted id, so the save is refused instead of inserting a new row. The
  // one remaining row is the join task.
  auto gone = save_task(*store_, edit, now);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "That task no longer exists.");
  EXPECT_EQ(row_count(), 1);
}

}  // namespace
}  // namespace brimvale::tasks
