// SPDX-License-Identifier: MIT
#include "app/replace_file_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxLinksFollowed = 40;  // the kernel's own limit before ELOOP
constexpr mode_t kPermissionBits = 07777;

const FileWriteCalls kSystemCalls = {::write, ::fsync, ::close};

// Puts the system's words for `error` in *reason; always false.
bool Fail(std::string* reason, int error) {
  *reason = std::strerror(error);
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file at the end of a chain of symbolic links starting at `path` (which need not exist:
// a link to a file not made yet names where it will be).
bool ResolveLinks(const std::string& path, std::string* target, std::string* reason) {
  std::string current = path;
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return Fail(reason, errno);
      *target = current;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) {
      *target = current;
      return true;
    }
    std::vector<char> link(PATH_MAX);
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return Fail(reason, errno);
    if (static_cast<size_t>(length) == link.size()) return Fail(reason, ENAMETOOLONG);
    const std::string next(link.data(), static_cast<size_t>(length));
    current = next[0] == '/' ? next : FolderOf(current) + '/' + next;
  }
  return Fail(reason, ELOOP);
}

// Writes all of `data`, again after an interruption or a short write.
bool WriteAll(int fd, const std::string& data, const FileWriteCalls& calls, std::string* reason) {
  const char* next = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t written = calls.write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(reason, errno);
    }
    if (written == 0) return Fail(reason, EIO);  // a regular file that takes nothing more
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// Everything up to the rename: permission bits, bytes, flushed to the disk, closed. The
// descriptor is closed in every case.
bool FillTemporary(int fd, const std::string& data, const struct stat* old,
                   const FileWriteCalls& calls, std::string* reason) {
  bool ok = true;
  if (old != nullptr && fchmod(fd, old->st_mode & kPermissionBits) != 0) ok = Fail(reason, errno);
  ok = ok && WriteAll(fd, data, calls, reason);
  // A full disk or a quota may only show when the data is flushed, and on network file
  // systems only at close.
  if (ok && calls.fsync(fd) != 0) ok = Fail(reason, errno);
  if (calls.close(fd) != 0 && ok) ok = Fail(reason, errno);
  return ok;
}

// Makes the rename itself durable. The new file is complete and in place already, so a failure
// here changes nothing the program could still undo.
void FlushFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  close(fd);
}

}  // namespace

const FileWriteCalls& SystemFileWriteCalls() { return kSystemCalls; }

bool ReplaceFileContents(const std::string& path, const std::string& data, std::string* reason,
                         const FileWriteCalls& calls) {
  std::string target;
  if (!ResolveLinks(path, &target, reason)) return false;
  struct stat old;
  const bool hadFile = stat(target.c_str(), &old) == 0;
  if (!hadFile && errno != ENOENT) return Fail(reason, errno);

  // In the target's own folder, so that the rename stays on one file system. mkostemp opens
  // O_CREAT | O_EXCL with mode 0600.
  std::string temporary = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Fail(reason, errno);
  if (!FillTemporary(fd, data, hadFile ? &old : nullptr, calls, reason)) {
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    Fail(reason, errno);
    unlink(temporary.c_str());
    return false;
  }
  FlushFolder(FolderOf(target));
  return true;
}
