/*
 * Parses, prints, orders and renames release versions. The strict parser strips a leading "v" and
 * cuts the build metadata at the first "+". It then cuts the pre-release at the first "-" of what
 * is left and reads three numeric components. The build text is also split into chunks once, so
 * ordering never reparses it. Ordering compares the semantic part with CompareSemantic and, on a
 * tie, the chunks with LessThan. Prefixes and the name conversions work on raw text without
 * parsing.
 */
#include "model/version.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "fmt/format.h"

namespace model {
namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Identifiers of a pre-release or build part: non-empty runs of [0-9A-Za-z-] between dots.
bool ValidIdentifiers(std::string_view s) {
  for (const std::string& id : common::Split(s, ".")) {
    // Split keeps empty pieces, so "a..b", a trailing "." and an empty part all fail here.
    if (id.empty()) return false;
    for (char c : id) {
      if (!IsAlnum(c) && c != '-') return false;
    }
  }
  return true;
}

common::Result<uint64_t> ParseComponent(std::string_view comp, std::string_view text) {
  if (!IsDigits(comp)) {
    return common::Error(fmt::format("invalid numeric component {} in {}", common::Quote(comp),
                                     common::Quote(text)));
  }
  // Only "0" itself may begin with zero: "07" fails while "0" passes.
  if (comp.size() > 1 && comp[0] == '0') {
    return common::Error(fmt::format("numeric component {} in {} has a leading zero",
                                     common::Quote(comp), common::Quote(text)));
  }
  uint64_t value = 0;
  for (char c : comp) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, so value*10+digit never wraps: 18446744073709551615 parses,
    // while 18446744073709551616 is out of range.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return common::Error(fmt::format("numeric component {} in {} is out of range",
                                       common::Quote(comp), common::Quote(text)));
    }
    value = value * 10 + digit;
  }
  return value;
}

common::Result<Version> ParseStrict(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == 'v') rest.remove_prefix(1);
  Version v;
  // The build metadata is split off first, so a "-" inside it (as in +corvane.1-pelmo.2) is never
  // taken for a pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.Build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!ValidIdentifiers(v.Build)) {
      return common::Error(fmt::format("invalid build metadata {} in {}", common::Quote(v.Build),
                                       common::Quote(text)));
    }
  }
  // The first "-" left starts the pre-release and later dashes stay inside its identifiers, so
  // 1.2.3-rc-1 has the single identifier "rc-1".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!ValidIdentifiers(pre)) {
      return common::Error(
          fmt::format("invalid pre-release {} in {}", common::Quote(pre), common::Quote(text)));
    }
    v.PreRelease = common::Split(pre, ".");
    for (const std::string& id : v.PreRelease) {
      // Leading zeros are refused only in all-digit identifiers: "01" fails, "0a" passes.
      if (IsDigits(id) && id.size() > 1 && id[0] == '0') {
        return common::Error(
            fmt::format("numeric pre-release identifier {} in {} has a leading zero",
                        common::Quote(id), common::Quote(text)));
      }
    }
  }
  std::vector<std::string> comps = common::Split(rest, ".");
  if (comps.size() != 3) {
    return common::Error(
        fmt::format("{} does not have the form <major>.<minor>.<patch>", common::Quote(text)));
  }
  uint64_t* fields[3] = {&v.Major, &v.Minor, &v.Patch};
  for (int i = 0; i < 3; ++i) {
    common::Result<uint64_t> n = ParseComponent(comps[i], text);
    if (!n.ok()) return n.error();
    *fields[i] = *n;
  }
  v.BuildChunks = ParseBuildMetadata(v.Build);
  return v;
}

int ComparePreRelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A version without a pre-release ranks above one with it: {} against {"rc"} gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  // Example: rc.2 against rc.10 ties on "rc"; both next identifiers are numeric and "2" is
  // shorter, so the result is -1. When all shared identifiers tie, the shorter list is lower
  // (alpha < alpha.1).
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = IsDigits(a[i]), bn = IsDigits(b[i]);
    if (an && bn) {
      // No leading zeros, so the longer text is the larger number.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A chunk read as a base-16 integer that fits in 63 bits.
bool ParseHex(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  uint64_t value = 0;
  // Leading zeros are accepted here. "deadbeef" and "1" parse, while a chunk such as "corvane"
  // fails on 'o' and is then compared as text.
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Checked before each shift so that value*16+d never exceeds the int64 range; a longer value
    // returns false.
    if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4)) return false;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

}  // namespace

std::string Version::String() const {
  std::string s = fmt::format("{}.{}.{}", Major, Minor, Patch);
  if (!PreRelease.empty()) s += "-" + common::Join(PreRelease, ".");
  if (!Build.empty()) s += "+" + Build;
  return s;
}

common::Result<Version> ParseSemantic(std::string_view text) {
  common::Result<Version> v = ParseStrict(text);
  if (!v.ok()) {
    return common::Error::Wrap(fmt::format("parsing semantic version from string '{}'", text),
                               v.error());
  }
  return v;
}

BuildMetadata ParseBuildMetadata(std::string_view text) {
  BuildMetadata chunks;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // Example: "corvane.1-pelmo.2" gives the chunks corvane . 1 - pelmo . 2.
    if (IsAlnum(text[i])) {
      while (i < text.size() && IsAlnum(text[i])) ++i;
    } else {
      // A single ASCII byte such as "." or "-" stays a chunk on its own.
      ++i;
      // Keep a UTF-8 sequence together: continuation bytes follow a lead byte.
      if (static_cast<unsigned char>(text[start]) >= 0xC0) {
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
    }
    chunks.emplace_back(text.substr(start, i - start));
  }
  return chunks;
}

int CompareSemantic(const Version& a, const Version& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  return ComparePreRelease(a.PreRelease, b.PreRelease);
}

bool LessThan(const BuildMetadata& a, const BuildMetadata& b) {
  size_t i = 0;
  for (;; ++i) {
    // With b checked before a, equal lists and a b that is a prefix of a give false, while an a
    // that is a strict prefix of b gives true.
    if (i >= b.size()) return false;
    if (i >= a.size()) return true;
    if (a[i] != b[i]) break;
  }
  int64_t x, y;
  // Only the first differing chunk decides. "9" against "10" compares 9 < 16 as hex numbers, while
  // "pelmo" against "9" falls back to byte order.
  if (ParseHex(a[i], &x) && ParseHex(b[i], &y)) return x < y;
  return a[i] < b[i];
}

bool LessThan(const Version* a, const Version* b) {
  // Checking b first makes two absent versions compare as not less.
  if (b == nullptr) return false;
  if (a == nullptr) return true;
  int c = CompareSemantic(*a, *b);
  if (c != 0) return c < 0;
  return LessThan(a->BuildChunks, b->BuildChunks);
}

StringSet Prefixes(std::string_view version) {
  StringSet out;
  std::string_view cur = version;
  // Each round adds cur, then drops its trailing run of letters and digits and the separators
  // before that run. "v1." keeps "v1." and then becomes "v1", because the alnum loop stops at once
  // on the final ".".
  while (!cur.empty()) {
    out.Add(std::string(cur));
    size_t end = cur.size();
    while (end > 0 && IsAlnum(cur[end - 1])) --end;
    while (end > 0 && !IsAlnum(cur[end - 1])) --end;
    cur = cur.substr(0, end);
  }
  return out;
}

bool IsVersionPrefix(std::string_view version, std::string_view target) {
  // Whole strings are compared against the prefix set, so v1.3 does not match v1.31.1 even though
  // it is a textual prefix of it.
  return version.empty() || Prefixes(target).Has(std::string(version));
}

std::string WithV(std::string_view text) {
  if (!text.empty() && text[0] == 'v') return std::string(text);
  return "v" + std::string(text);
}

std::string ReleaseNameFromVersion(std::string_view version) {
  std::vector<std::string> parts = common::Split(version, "+");
  // Example: v1.20.1+corvane.1 gives v1.20.1---corvane.1; "a+b+c" splits into three parts and is
  // returned unchanged.
  if (parts.size() == 2) return parts[0] + "---" + parts[1];
  return std::string(version);
}

std::string VersionFromReleaseName(std::string_view name) {
  return common::ReplaceAll(name, "---", "+");
}

}  // namespace model
