/*
 * Masks the values that follow secret keywords in log text. RedactionHook applies that masking to
 * each log entry's message and string fields.
 */
#include "bundle/redact.h"

#include "bundle/log.h"

namespace bundle {
namespace {

bool IsLogSpace(unsigned char c) {
  // Tests single bytes, so 0x85 and 0xA0 end a value wherever they occur, including as bytes of a
  // multibyte UTF-8 character.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 ||
         c == 0xA0;
}

}  // namespace

std::string MaskKeyword(std::string_view text, std::string_view keyword,
                        std::string_view placeholder) {
  if (keyword.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t found = text.find(keyword, pos);
    if (found == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    size_t value = found + keyword.size();
    out.append(text.substr(pos, value - pos));
    size_t end = value;
    while (end < text.size() && !IsLogSpace(static_cast<unsigned char>(text[end]))) ++end;
    // The placeholder is added even when the value is empty: "SUDO_PASSWORD= x" becomes
    // "SUDO_PASSWORD=[REDACTED] x". The search resumes after the masked value.
    out.append(placeholder);
    pos = end;
  }
}

std::string RedactionHook::Redact(std::string_view text) const {
  std::string out(text);
  for (const std::string& keyword : keywords_) out = MaskKeyword(out, keyword, placeholder_);
  return out;
}

void RedactionHook::Fire(LogEntry& entry) const {
  entry.message = Redact(entry.message);
  for (LogField& field : entry.fields) {
    // Only fields that hold a std::string are redacted. Values of other types are left as they
    // are.
    if (auto* text = std::get_if<std::string>(&field.value)) *text = Redact(*text);
  }
}

std::vector<LogLevel> RedactionHook::Levels() const {
  return {LogLevel::kPanic, LogLevel::kFatal, LogLevel::kError, LogLevel::kWarn,
          LogLevel::kInfo,  LogLevel::kDebug, LogLevel::kTrace};
}

RedactionHook NewRedactionHook() {
  return RedactionHook({"SUDO_PASSWORD=", "SUDO_PASSWORD_ENCODED="}, "[REDACTED]");
}

}  // namespace bundle
