#include "runtime/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace runtime {

void ExitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void ExitWithMessage(std::string_view message) {
  std::cout.flush();
  std::string line(message);
  line += '\n';
  // One write, so the line is not interleaved with other output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ExitProcess(1);
}

}  // namespace runtime
