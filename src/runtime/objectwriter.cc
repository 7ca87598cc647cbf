/*
 * Wraps one finished JSON value and renders it whole, as JSON or YAML, through the same encoders
 * as the row writer. The row-building calls only print a warning line to the output stream and
 * change nothing, so Render always prints the value as given.
 */
#include "runtime/objectwriter.h"

#include <utility>

namespace runtime {
namespace {

class ObjectWriter : public OutputWriter {
 public:
  ObjectWriter(std::ostream& out, std::string format, nlohmann::ordered_json data)
      : out_(out), format_(std::move(format)), data_(std::move(data)) {}

  void SetKeys(std::vector<std::string>) override {
    out_ << "Programming error, attempt to add headers to object output\n";
  }
  void MarkDynamicKeys(std::vector<std::string>) override {
    out_ << "Programming error, attempt to mark dynamic headers to object output\n";
  }
  void AddRow(std::vector<Cell>) override {
    out_ << "Programming error, attempt to add rows to object output\n";
  }

  void Render() override {
    if (format_ == kJSONFormat) {
      out_ << EncodeJSON(data_);
    } else if (format_ == kYAMLFormat) {
      out_ << EncodeYAML(data_);
    } else {
      out_ << "Invalid output format: " << format_ << "\n";
    }
    // Flushing after every branch, the invalid-format message included, makes the output appear
    // before the caller continues.
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::string format_;
  nlohmann::ordered_json data_;
};

}  // namespace

std::unique_ptr<OutputWriter> NewObjectWriter(std::ostream& out, std::string format,
                                              nlohmann::ordered_json data) {
  // The stream is held by reference, so it must outlive the returned writer.
  return std::make_unique<ObjectWriter>(out, std::move(format), std::move(data));
}

}  // namespace runtime
