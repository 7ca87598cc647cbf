/*
 * Builds and searches chains of Error values. Wrap and WithCause store a shared copy of the cause.
 * Find and FindRemote search depth-first, checking an error before its causes, in order. Aggregate
 * merges several errors into one whose text lists the distinct messages and whose causes are all
 * the members.
 */
#include "common/error.h"

#include <set>

namespace common {

Error::Error(std::string text, ErrorKind kind, int code)
    : text_(std::move(text)), kind_(kind), code_(code) {}

Error Error::Wrap(const std::string& sentence, const Error& cause) {
  // The result is always kGeneric with code 0; the cause's kind stays reachable through causes_.
  Error e(sentence + ": " + cause.text_, ErrorKind::kGeneric);
  e.causes_.push_back(std::make_shared<const Error>(cause));
  return e;
}

Error Error::WithCause(std::string text, const Error& cause, ErrorKind kind) {
  Error e(std::move(text), kind);
  e.causes_.push_back(std::make_shared<const Error>(cause));
  return e;
}

bool Error::Is(ErrorKind kind) const { return Find(kind) != nullptr; }

const Error* Error::Find(ErrorKind kind) const {
  if (kind_ == kind) return this;
  for (const auto& cause : causes_) {
    if (const Error* found = cause->Find(kind)) return found;
  }
  return nullptr;
}

Error Error::WithRemoteType(std::string type) && {
  remote_type_ = std::move(type);
  return std::move(*this);
}

const Error* Error::FindRemote() const {
  if (!remote_type_.empty()) return this;
  for (const auto& cause : causes_) {
    if (const Error* found = cause->FindRemote()) return found;
  }
  return nullptr;
}

std::optional<Error> Aggregate(const std::vector<Error>& errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return errors.front();
  std::set<std::string> seen;
  std::string joined;
  for (const Error& e : errors) {
    // Repeated messages are skipped: "a", "b", "a" gives "[a, b]", and identical messages give
    // just "a" without brackets.
    if (!seen.insert(e.message()).second) continue;
    if (seen.size() > 1) joined += ", ";
    joined += e.message();
  }
  Error aggregate(seen.size() == 1 ? joined : "[" + joined + "]");
  // Every member is kept as a cause, duplicates included, so Is() sees all their kinds.
  for (const Error& e : errors) aggregate.causes_.push_back(std::make_shared<const Error>(e));
  return aggregate;
}

}  // namespace common
