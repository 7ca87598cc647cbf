// Markdown pages for a command tree: one page per available command, named after the command
// path with spaces as underscores.
#pragma once

#include <functional>
#include <string>

#include "cli/command.h"
#include "common/error.h"

namespace cli {

using LinkHandler = std::function<std::string(const std::string&)>;

// The page of one command.
std::string GenMarkdown(Command& cmd, const LinkHandler& link);

// Writes the pages of cmd and every available command below it into dir. `prepender` gives the
// text put before each page (from the file name).
common::Status GenMarkdownTree(Command& cmd, const std::string& dir,
                               const std::function<std::string(const std::string&)>& prepender,
                               const LinkHandler& link);

}  // namespace cli
