// The files the history writes and reads, named by UTF-8 paths (wide
// paths on Windows), with every failure given as the system's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace btthermo::history {

// Gives the memory freed after a large load (the files of a store read
// whole) back to the system, where the allocator keeps it otherwise (glibc
// keeps a thread's freed memory in that thread's own pool).
void ReturnFreedMemory();

// The folder holding a '/'-separated path: "." for a bare name, "/" for a
// file at the root.
std::string FolderOf(const std::string& path);

class TFile {
 public:
  enum class TMode {
    // Created if missing; writes go to its end, and it can be read.
    kAppend,
    // Written under a temporary name beside path; Commit puts it in path's
    // place in one step, and a file closed without Commit is removed, so
    // path holds either its old content or all of the new.  (A path that
    // is a device or a pipe, not a regular file, is written directly.)
    kReplace,
    // As Replace, but the new file is readable and writable by its owner
    // alone from the moment it exists (POSIX mode 0600), whatever the old
    // one allowed: for a file that holds a secret.
    kReplacePrivate,
  };

  TFile() = default;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() { Close(); }

  TError Open(const std::string& path, TMode mode);
  bool IsOpen() const;

  // Size of the file when it was opened.
  std::uint64_t InitialSize() const { return initialSize_; }

  // Up to size bytes from offset (fewer at the end of the file).
  TError ReadAt(std::uint64_t offset, std::size_t size, std::string& data);
  // Writes all of data at the end of the file.
  TError Write(std::string_view data);
  // Makes what was written durable: on the disk, and the file still where it
  // was opened (a running log whose file was removed must say so).
  TError Sync();
  // Cuts the file back to size (best effort: after a failed write).
  void Truncate(std::uint64_t size);
  // Replace mode: makes the new file durable, renames it over path and
  // makes the rename durable.  On failure path is left as it was and the
  // temporary file is gone.  The file is closed either way.
  TError Commit();
  // Closes the file; in Replace mode, before Commit, removes the temporary.
  TError Close();

 private:
  std::string path_;    // the name the file is open under
  std::string target_;  // Replace mode: the name Commit gives it
  std::uint64_t initialSize_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// A lock held through a file, by one open of it at a time: another
// process, or another open of the same file in this process, cannot take
// it until the holder releases it or ends, however it ends (flock on
// POSIX; on Windows the file opened with no sharing).  The file itself
// stays; only its being held counts.
class TFileLock {
 public:
  TFileLock() = default;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  ~TFileLock() { Release(); }

  // Opens the file at path (created if missing) and takes the lock.
  // heldElsewhere is set, and nothing returned, when another holds it.
  TError Take(const std::string& path, bool& heldElsewhere);
  bool Held() const;
  void Release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The whole content of the file at path.
TError ReadWholeFile(const std::string& path, std::string& text);

// Removes what a replace of path (TMode::kReplace, kReplacePrivate) left
// behind when the program was killed in the middle of it: the temporary
// files ".NAME.PID-N.tmp" beside path (on POSIX beside the file a link at
// path points to; regular files of this user's), whose process no longer
// runs or that are older than a minute (no replace takes that long; the pid
// may be another's by now).  Nothing else is touched; a file being written
// by a running replace is left.  Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace btthermo::history
