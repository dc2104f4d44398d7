/*
 * Writes a file so that readers see either the old content or the new, never a half-written file.
 * WriteTemporary puts the content into a fresh temporary file in the target's folder and flushes
 * it to disk. Replace then renames that file over the target, while CreateExclusive hard-links it
 * to the target name and then removes the temporary name. Both finish with SyncFolderOf, so the
 * new name is itself on disk.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace plat::files {

namespace {

std::string Reason(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string WriteTemporary(const std::string &path, std::string_view content, unsigned mode, std::string &error) {
  std::filesystem::path target(path);
  // The dot name sits in the target's folder, so rename and link stay on one filesystem:
  // "/etc/a.conf" becomes "/etc/.a.conf.XXXXXX", and mkstemp fills in the Xs.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = Reason("cannot create a temporary file");
    return {};
  }
  // mkstemp creates the file readable only by its owner, so the requested mode has to be set
  // afterwards.
  bool ok = ::fchmod(fd, mode) == 0;
  if (!ok) error = Reason("cannot set the mode");
  const char *p = content.data();
  std::size_t left = content.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // A write interrupted by a signal is tried again, and a short write moves p on past the
      // bytes already written.
      if (errno == EINTR) continue;
      error = Reason("cannot write");
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) {
    error = Reason("cannot flush");
    ok = false;
  }
  // The descriptor is always closed, but a close error is reported only when nothing failed
  // earlier, so the first reason is the one kept.
  if (::close(fd) != 0 && ok) {
    error = Reason("cannot close");
    ok = false;
  }
  if (!ok) {
    ::unlink(name.c_str());
    return {};
  }
  return name;
}

void SyncFolderOf(const std::string &path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, which means the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool Replace(const std::string &path, std::string_view content, unsigned newMode, std::string &error) {
  struct stat st {};
  // The permission bits of an existing file, including setuid, setgid and sticky, carry over; when
  // stat fails, for example because there is no file yet, newMode is used.
  unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newMode;
  std::string temporary = WriteTemporary(path, content, mode, error);
  if (temporary.empty()) return false;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Reason("cannot rename the temporary file");
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

bool CreateExclusive(const std::string &path, std::string_view content, unsigned mode, bool &exists,
                     std::string &error) {
  exists = false;
  std::string temporary = WriteTemporary(path, content, mode, error);
  if (temporary.empty()) return false;
  // Unlike rename, link fails with EEXIST when the name is already taken, which makes the creation
  // exclusive. The temporary name is removed whether or not the link worked.
  bool ok = ::link(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    exists = errno == EEXIST;
    error = Reason("cannot create");
  }
  ::unlink(temporary.c_str());
  if (ok) SyncFolderOf(path);
  return ok;
}

}  // namespace plat::files
