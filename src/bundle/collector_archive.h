// A gzip-compressed tar file as the output archive of collectors.
#pragma once

#include <memory>
#include <string>

#include "bundle/collector.h"

struct archive;

namespace bundle {

class TarGzFileWriter : public ArchiveWriter {
 public:
  // Creates the file (mode 0600) and starts the archive.
  static common::Result<std::unique_ptr<TarGzFileWriter>> Create(const std::string& path);
  ~TarGzFileWriter() override;

  common::Status WriteHeader(const std::string& name, uint32_t mode, int64_t size,
                             std::time_t mtime) override;
  common::Status WriteData(const char* data, size_t n) override;
  // Ends the archive and the file.
  common::Status Close();

 private:
  TarGzFileWriter() = default;
  struct archive* a_ = nullptr;
  int fd_ = -1;
};

}  // namespace bundle
