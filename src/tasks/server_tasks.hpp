// Scheduled tasks of one saved server: removing them when the server goes.
#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace brimvale::tasks {

struct TaskStore;

// Deletes every scheduled task of saved server `server_id`; none is no failure. Failure: the
// database library's text. Any thread; locks the store for one statement.
Result<void> delete_server_tasks(TaskStore& store, std::int64_t server_id);

}  // namespace brimvale::tasks
