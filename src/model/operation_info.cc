/*
 * Decodes a Cluster's operation-info annotation into an OperationStatus, and converts the
 * last-observed annotation between a time point and text. Parsing unescapes quotes, parses the
 * JSON without exceptions and reads three fields by key; a key is matched exactly first, then
 * ignoring case, and absent or null fields keep their defaults. Timestamps are written in UTC as
 * date, time, trimmed nanosecond fraction and " +0000 UTC". The Scanner reads them back and also
 * accepts other numeric offsets and any zone letters.
 */
#include "model/operation_info.h"

#include <ctime>

#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

namespace model {
namespace {

using nlohmann::json;

// The platform's decoder matches a key exactly first, then ignoring ASCII case.
const json* FindKey(const json& obj, std::string_view key) {
  // An exact key wins over a case variant; otherwise the first case-insensitive match in iteration
  // order is used.
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (common::ToLower(it.key()) == common::ToLower(key)) return &it.value();
  }
  return nullptr;
}

common::Status ReadString(const json& obj, std::string_view key, std::string* out) {
  const json* v = FindKey(obj, key);
  // Absence is not an error: *out keeps whatever value the caller stored there.
  if (v == nullptr || v->is_null()) return common::Ok();
  if (!v->is_string()) {
    return common::Error(fmt::format("operation info field {} is not a string", key));
  }
  *out = v->get<std::string>();
  return common::Ok();
}

common::Status ReadInt(const json& obj, std::string_view key, int64_t* out) {
  const json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return common::Ok();
  // Checked before the integer test because a large unsigned value also counts as an integer;
  // 9223372036854775808 is reported out of range instead of wrapping to a negative number.
  if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return common::Error(fmt::format("operation info field {} is out of range", key));
  }
  // Floating-point numbers such as 1.5, and text, are rejected here.
  if (!v->is_number_integer()) {
    return common::Error(fmt::format("operation info field {} is not an integer", key));
  }
  *out = v->get<int64_t>();
  return common::Ok();
}

// A small cursor over the timestamp text.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Digits(size_t n, int* out) {
    if (s_.size() - pos_ < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    *out = v;
    return true;
  }
  bool Char(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  // One or more digits as nanoseconds (digits past the ninth are dropped).
  bool Fraction(int64_t* nanos) {
    size_t start = pos_;
    // The first fraction digit weighs 100000000 ns, so ".25" gives 2*100000000 + 5*10000000 =
    // 250000000; past the ninth digit the scale is 0, so extra digits are consumed but add
    // nothing.
    int64_t v = 0, scale = 100000000;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      v += (s_[pos_] - '0') * scale;
      scale /= 10;
      ++pos_;
    }
    *nanos = v;
    return pos_ > start;
  }
  bool Letters() {
    size_t start = pos_;
    while (pos_ < s_.size() &&
           ((s_[pos_] >= 'A' && s_[pos_] <= 'Z') || (s_[pos_] >= 'a' && s_[pos_] <= 'z'))) {
      ++pos_;
    }
    return pos_ > start;
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

common::Result<OperationStatus> ParseOperationInfo(std::string_view annotation) {
  // Escaped quotes are turned into plain ones first, so {\"Operation\":\"x\"} parses as
  // {"Operation":"x"}.
  std::string text = common::ReplaceAll(annotation, "\\\"", "\"");
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return common::Error(fmt::format("operation info {} is not valid JSON", common::Quote(text)));
  }
  if (!doc.is_object()) {
    return common::Error(
        fmt::format("operation info {} is not a JSON object", common::Quote(text)));
  }
  OperationStatus status;
  // All three reads run before the loop starts, and the first failure in listed order is the one
  // returned.
  for (common::Status st :
       {ReadString(doc, "Operation", &status.Operation),
        ReadString(doc, "OperationStartTimestamp", &status.OperationStartTimestamp),
        ReadInt(doc, "OperationTimeout", &status.OperationTimeout)}) {
    if (!st.ok()) return st.error();
  }
  return status;
}

std::string FormatLastObservedTimestamp(common::TimePoint t) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // floor, not truncation, keeps nanos non-negative: 1.5 s gives secs 1 and nanos 500000000, and
  // -0.5 s gives secs -1 and the same nanos.
  int64_t nanos = (since_epoch - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + " +0000 UTC";
}

common::Result<common::TimePoint> ParseLastObservedTimestamp(std::string_view text) {
  Scanner s(text);
  int year, month, day, hour, minute, second, oh, om;
  int64_t nanos = 0;
  bool ok = s.Digits(4, &year) && s.Char('-') && s.Digits(2, &month) && s.Char('-') &&
            s.Digits(2, &day) && s.Char(' ') && s.Digits(2, &hour) && s.Char(':') &&
            s.Digits(2, &minute) && s.Char(':') && s.Digits(2, &second);
  // The fraction is optional, but a dot must be followed by at least one digit.
  if (ok && s.Char('.')) ok = s.Fraction(&nanos);
  bool negative = false;
  if (ok) {
    ok = s.Char(' ');
    // The offset sign must be '+' or '-'; any other character fails the parse.
    if (ok && !s.Char('+')) {
      negative = s.Char('-');
      ok = negative;
    }
  }
  // Zone letters are required but ignored; only the numeric offset affects the result.
  ok = ok && s.Digits(2, &oh) && s.Digits(2, &om) && s.Char(' ') && s.Letters() && s.AtEnd();
  if (!ok) {
    return common::Error(
        fmt::format("parsing time {} as \"2006-01-02 15:04:05 -0700 MST\": "
                    "unexpected layout",
                    common::Quote(text)));
  }
  if (oh > 23 || om > 59) {
    return common::Error(fmt::format("parsing time {}: value out of range", common::Quote(text)));
  }
  // For example, "-0530" gives -(5*3600 + 30*60) = -19800 seconds.
  const int offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  return common::ToTimePoint({year, month, day, hour, minute, second, nanos, offset}, text);
}

}  // namespace model
