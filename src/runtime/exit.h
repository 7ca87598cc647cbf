// Ending the process from deep inside the runtime (lock failures, the logger's fatal level,
// log files that cannot be written). Output already written is flushed first; destructors of
// static objects do not run, so a worker thread still running cannot trip over them.
#pragma once

#include <string_view>

namespace runtime {

[[noreturn]] void ExitProcess(int status);
// Writes the message and a newline to standard error, then ExitProcess(1).
[[noreturn]] void ExitWithMessage(std::string_view message);

}  // namespace runtime
