// Kubernetes release versions: v<major>.<minor>.<patch>[-<pre-release>]+<build metadata>, for
// example v1.20.1+corvane.1-pelmo.2. Object names cannot hold "+", so a release object's name
// writes it as "---" (v1.20.1---corvane.1-pelmo.2). Versions order by semantic version first
// and then by their build metadata, chunk by chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "model/stringset.h"

namespace model {

// Build metadata split into chunks: each maximal run of ASCII letters and digits is one chunk,
// every other character (a whole UTF-8 sequence for non-ASCII text) is a chunk of its own.
using BuildMetadata = std::vector<std::string>;

struct Version {
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  std::vector<std::string> PreRelease;  // dot-separated identifiers; empty when none
  std::string Build;                    // build metadata text; "" when none
  BuildMetadata BuildChunks;            // ParseBuildMetadata(Build)

  // "1.2.3-rc.1+meta" (no leading "v").
  std::string String() const;
};

// Parses a strict semantic version: three numeric components without leading zeros, an
// optional leading "v", an optional pre-release after "-" and optional build metadata after
// "+". Errors read "parsing semantic version from string '<text>': <why>".
common::Result<Version> ParseSemantic(std::string_view text);

BuildMetadata ParseBuildMetadata(std::string_view text);

// Semantic-version precedence: major, minor, patch numerically, then pre-release (a version
// without one is higher); build metadata is ignored. Negative, zero or positive.
int CompareSemantic(const Version& a, const Version& b);

// Chunk order: an empty list is less than a non-empty one; equal leading chunks defer to the
// rest; two chunks that both read as base-16 integers compare as numbers ("9" < "10", "a" >
// "9"); other chunks compare as byte strings.
bool LessThan(const BuildMetadata& a, const BuildMetadata& b);
// Semantic version first, build metadata on a tie. An absent b is never greater; an absent a
// is less than a present b.
bool LessThan(const Version* a, const Version* b);
inline bool LessThan(const Version& a, const Version& b) { return LessThan(&a, &b); }

// The version and every shorter prefix made by cutting the last run of letters and digits with
// the separators before it: v1.20.1+corvane.1 gives v1.20.1+corvane.1, v1.20.1+corvane,
// v1.20.1, v1.20 and v1. The empty text gives the empty set.
StringSet Prefixes(std::string_view version);
// True when `version` is `target` or one of its Prefixes: v1.31.1 and v1.31.1+corvane.1 match
// v1.31.1+corvane.1-pelmo.12, v1.31.1+corvane.1-pelmo.1 does not. An empty version matches
// anything (a machine that names no version is not held back).
bool IsVersionPrefix(std::string_view version, std::string_view target);

// text when it begins with "v", else "v" + text.
std::string WithV(std::string_view text);

// The name form of a version: "+" written as "---" when the version has exactly one "+";
// otherwise the version unchanged.
std::string ReleaseNameFromVersion(std::string_view version);
// The reverse: every "---" becomes "+".
std::string VersionFromReleaseName(std::string_view name);

}  // namespace model
