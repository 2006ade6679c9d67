// SPDX-License-Identifier: MIT
// Replacing a file's contents whole: a new file is written beside the old one and renamed over
// it only once every byte is on the disk, so a full disk, a quota or an I/O error leaves the
// old file exactly as it was.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// The calls that put the bytes on the disk; tests replace them to inject failures.
struct FileWriteCalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
};

// write(2), fsync(2) and close(2).
const FileWriteCalls& SystemFileWriteCalls();

// Makes `path` hold exactly `data`. A symbolic link is followed: its target is replaced and the
// link stays. The new file keeps the old one's permission bits (0600 when there was none).
// Returns false with the reason (the system's words) in *reason when anything fails; the old
// file is then untouched and the temporary file is removed.
bool ReplaceFileContents(const std::string& path, const std::string& data, std::string* reason,
                         const FileWriteCalls& calls = SystemFileWriteCalls());
