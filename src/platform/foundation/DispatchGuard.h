// No exception leaves a task of ours. One that escapes a main-queue task, a timer or
// a task of the global queue (Dispatch.h) is caught where the task was started and
// logged as
//   "ERROR: exception in <queue> task <task>: <what>"
// (<queue> is "main", "timer" or "global"; <task> names the code that queued it,
// "lumora::Foo::bar()::{lambda()#1}"), and the queue goes on with its next task.
// mainSync throws the task's exception again to its caller. The threads of our own
// that run other code (the functions runner) guard their tasks the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"

namespace lumora::dispatch {

// Runs `task` on a worker thread of the global queue. When it ends with an
// exception, `failed` runs on that worker with the exception's text after the log
// line, so that whoever waits for the task can be answered; an exception from
// `failed` itself is logged too.
void globalAsync(Task task, std::function<void(const std::string& what)> failed);

// Runs `task`, catching what it throws: logs the line above with `queue` and the
// task's name, and returns the exception's text (nullopt when it ended normally).
std::optional<std::string> runGuarded(const char* queue, const Task& task);

}  // namespace lumora::dispatch
