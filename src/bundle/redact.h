// Masking of secret-carrying assignments in log entries: the value after a known keyword
// ("SUDO_PASSWORD=...") is replaced by a placeholder up to the next white space, the keyword
// itself stays visible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bundle {

struct LogEntry;
enum class LogLevel;

// The text with the value after every occurrence of `keyword` replaced by `placeholder`: the
// bytes after the keyword up to (not including) the next white-space byte (blank, \t, \n, \v,
// \f, \r, 0x85, 0xA0) or the end of the text. An empty keyword leaves the text unchanged.
std::string MaskKeyword(std::string_view text, std::string_view keyword,
                        std::string_view placeholder);

class RedactionHook {
 public:
  RedactionHook(std::vector<std::string> keywords, std::string placeholder)
      : keywords_(std::move(keywords)), placeholder_(std::move(placeholder)) {}

  // MaskKeyword with each keyword in order, each on the previous result.
  std::string Redact(std::string_view text) const;
  // Redacts the entry's message and every string field.
  void Fire(LogEntry& entry) const;
  // The levels the hook is attached to: all seven.
  std::vector<LogLevel> Levels() const;

  const std::vector<std::string>& keywords() const { return keywords_; }
  const std::string& placeholder() const { return placeholder_; }

 private:
  std::vector<std::string> keywords_;
  std::string placeholder_;
};

// Keywords "SUDO_PASSWORD=" and "SUDO_PASSWORD_ENCODED=", placeholder "[REDACTED]".
RedactionHook NewRedactionHook();

}  // namespace bundle
