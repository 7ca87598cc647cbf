/*
 * Writes the output archive as a gzip-compressed pax tar file through libarchive. Create opens the
 * file and binds the archive to its descriptor. WriteHeader and WriteData then add one
 * regular-file entry at a time, header before bytes. Close ends the archive and closes the
 * descriptor, and the destructor calls it, dropping its status.
 */
#include "bundle/collector_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"

namespace bundle {

common::Result<std::unique_ptr<TarGzFileWriter>> TarGzFileWriter::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return common::PathError("open", path, errno);
  std::unique_ptr<TarGzFileWriter> w(new TarGzFileWriter());
  w->a_ = archive_write_new();
  archive_write_set_format_pax_restricted(w->a_);
  archive_write_add_filter_gzip(w->a_);
  // On this failure fd_ is still -1, so when w is destroyed, Close frees the archive handle
  // without closing the descriptor a second time.
  if (archive_write_open_fd(w->a_, fd) != ARCHIVE_OK) {
    common::Error e(archive_error_string(w->a_));
    ::close(fd);
    return e;
  }
  // libarchive does not close a descriptor it was given: the writer keeps it until Close.
  w->fd_ = fd;
  return w;
}

TarGzFileWriter::~TarGzFileWriter() { (void)Close(); }

common::Status TarGzFileWriter::WriteHeader(const std::string& name, uint32_t mode, int64_t size,
                                            std::time_t mtime) {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, mode);
  archive_entry_set_size(e, size);
  archive_entry_set_mtime(e, mtime, 0);
  // The entry is freed whatever the result.
  const int rc = archive_write_header(a_, e);
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return common::Error(archive_error_string(a_));
  return common::Ok();
}

common::Status TarGzFileWriter::WriteData(const char* data, size_t n) {
  // archive_write_data may take fewer bytes than offered, so the loop moves on by what was taken.
  // A return of zero would make no progress and is turned into an error.
  while (n > 0) {
    la_ssize_t w = archive_write_data(a_, data, n);
    if (w < 0) return common::Error(archive_error_string(a_));
    if (w == 0) return common::Error("the archive took no data");
    data += w;
    n -= static_cast<size_t>(w);
  }
  return common::Ok();
}

common::Status TarGzFileWriter::Close() {
  // A null handle means Close already ran, so the destructor after an explicit Close returns Ok
  // and touches nothing.
  if (a_ == nullptr) return common::Ok();
  common::Status st = common::Ok();
  if (archive_write_close(a_) != ARCHIVE_OK) st = common::Error(archive_error_string(a_));
  archive_write_free(a_);
  a_ = nullptr;
  // A failed descriptor close is reported only when the archive itself closed without error, so
  // the first error is the one returned.
  if (fd_ >= 0 && ::close(fd_) != 0 && st.ok()) st = common::Error("close failed");
  fd_ = -1;
  return st;
}

}  // namespace bundle
