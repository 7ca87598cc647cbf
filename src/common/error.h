// Errors are values: an Error carries a readable text, a kind a caller can test for through any
// number of wrapping layers, and optionally the cause it wraps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace common {

enum class ErrorKind {
  kGeneric,
  kNotFound,
  kAlreadyExists,
  kConflict,
  kForbidden,
  kUnauthorized,
  kDeniedRequest,  // an admission webhook refused the request
  kInvalid,        // the server refused the object as invalid
  kBadRequest,
  kTimeout,
  kUnavailable,  // the server could not be reached or answered 5xx
  kValidation,   // a ValidationError of the operations client (see code())
  kNotImplemented,
  kCanceled,
  // A value refused before any request was sent (a name the API server would refuse): no
  // retry can change the outcome.
  kInvalidInput,
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric, int code = 0);

  // "sentence: cause". The result keeps the cause, so Is() still sees the cause's kind.
  static Error Wrap(const std::string& sentence, const Error& cause);
  // The cause's text is not repeated; the result has the given text and keeps the cause's kind
  // visible to Is() (for messages that quote the cause themselves, like %v formats).
  static Error WithCause(std::string text, const Error& cause,
                         ErrorKind kind = ErrorKind::kGeneric);

  const std::string& message() const { return text_; }
  const char* what() const { return text_.c_str(); }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  // The wrapped cause (the first member for an aggregate), or nullptr.
  const Error* cause() const { return causes_.empty() ? nullptr : causes_.front().get(); }
  // All wrapped errors: one for a wrapped error, every member for an aggregate.
  const std::vector<std::shared_ptr<const Error>>& causes() const { return causes_; }

  // True when this error or any error it wraps (aggregate members included) has the kind.
  bool Is(ErrorKind kind) const;
  // The first error in the chain with the kind, or nullptr.
  const Error* Find(ErrorKind kind) const;

  // The name the other side of a protocol gave the failure (the type of a SOAP fault), kept
  // beside the readable text; "" for failures of this program.
  const std::string& remote_type() const { return remote_type_; }
  Error WithRemoteType(std::string type) &&;
  // The first error in the chain with a remote type, or nullptr.
  const Error* FindRemote() const;

 private:
  std::string text_;
  ErrorKind kind_;
  int code_;
  std::string remote_type_;
  std::vector<std::shared_ptr<const Error>> causes_;

  friend std::optional<Error> Aggregate(const std::vector<Error>& errors);
};

// One error prints as itself; several distinct texts print as "[a, b]". Empty gives nullopt.
std::optional<Error> Aggregate(const std::vector<Error>& errors);

// Result<T>: a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(data_); }
  const T& value() const& { return std::get<T>(data_); }
  T&& value() && { return std::get<T>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<Error>(data_); }

 private:
  std::variant<T, Error> data_;
};

// Result<void>: success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  Result(std::optional<Error> error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;
inline Status Ok() { return Status(); }

}  // namespace common
