// OutputTarget: an output path written so that it holds either what it held before or the whole
// new content, never a part of it.
//
// A path that leads to a regular file or to nothing (directly or through symbolic links) is
// written through a temporary file beside the file it leads to, ".NAME.tmp-PID-N", which
// commit() flushes to disk and renames over that file: a link stays a link and the file it points
// to is replaced (made, for a link to nowhere). The temporary file gets the permission bits of the
// file it replaces, or 0666 less the file-creation mask for a new one. Until commit() the
// temporary file is removed by discard(), by the destructor, at exit, and by the handlers of
// run_control.hpp when a signal ends the process.
//
// Anything else that exists, a device such as /dev/full or /dev/null, a pipe behind /dev/stdout or
// a FIFO, cannot be replaced and is written in place ("direct"): its reader sees the bytes as they
// come. A FIFO is opened only when the content is ready, and waiting for its reader ends when an
// interruption arrives.
//
// An existing file that this process may not write is refused (EACCES) although a rename could
// replace it: a file made read-only is meant to stay as it is.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace dla_run {

class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  ~OutputTarget() { discard(); }

  // Finds where `path` leads and, unless it is written in place, creates the temporary file.
  // Returns {} or the reason the path cannot take the output (EISDIR for a directory, ENOENT for a
  // missing directory, EACCES, ELOOP, ...), found without touching what is at the path.
  [[nodiscard]] std::error_code prepare(const std::string& path);

  // Whether the path is written in place (not a regular file).
  bool direct() const { return direct_; }
  // Where the bytes go: the temporary file, or the path itself when it is written in place.
  const std::string& write_path() const { return direct_ ? path_ : temporary_; }

  // Opens write_path() for writing, emptied, close-on-exec. For a FIFO it waits until a reader has
  // it open; an interruption (dla_run::interrupted()) ends the wait with EINTR. Returns the
  // descriptor, or -1 with `error` set.
  int open(std::error_code& error) const;

  // After the whole content is written and its descriptors are closed: flushes the temporary file
  // to disk and renames it over the file the path leads to. Nothing to do when direct. On failure
  // the temporary file is removed and the path keeps what it held.
  [[nodiscard]] std::error_code commit();

  // Removes the temporary file, if any, and forgets it.
  void discard();

 private:
  std::string path_;       // as given
  std::string file_;       // the file that gets replaced: the end of the path's links
  std::string temporary_;  // empty once committed or discarded
  bool direct_ = false;
  bool fifo_ = false;
  int slot_ = -1;  // the temporary's place in the list the signal handlers clean up
};

}  // namespace dla_run
