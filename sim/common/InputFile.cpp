#include "sim/common/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a plain file";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

}  // namespace

std::string ReadInputFile(const std::string& path, uint64_t maxBytes, const std::string& what,
                          std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (path.empty()) {
    return "the file name is empty";
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is
  // checked on the open descriptor, so the file cannot change in between.
  Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    return path + ": cannot read the file (" + std::strerror(errno) + ")";
  }
  struct stat status {};
  if (fstat(file.fd, &status) != 0) {
    return path + ": cannot read the file (" + std::strerror(errno) + ")";
  }
  if (!S_ISREG(status.st_mode)) {
    return path + ": not a regular file (" + KindOf(status.st_mode) + ")";
  }
  const auto tooLarge = [&](uint64_t size) {
    return path + ": " + std::to_string(size) + " bytes; " + what + " holds at most " + std::to_string(maxBytes);
  };
  if (static_cast<uint64_t>(status.st_size) > maxBytes) {
    return tooLarge(static_cast<uint64_t>(status.st_size));
  }
  // Read up to one byte more than allowed: a file that grew since fstat is
  // caught.
  const uint64_t limit = maxBytes + 1;
  bytes.resize(static_cast<size_t>(static_cast<uint64_t>(status.st_size) + 1));
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (bytes.size() >= limit) {
        break;
      }
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(2 * bytes.size(), limit)));
    }
    const ssize_t got = read(file.fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      bytes.clear();
      return path + ": cannot read the file (" + std::strerror(errno) + ")";
    }
    if (got == 0) {
      break;
    }
    used += static_cast<size_t>(got);
  }
  if (used > maxBytes) {
    bytes.clear();
    return tooLarge(used);
  }
  bytes.resize(used);
  return "";
}

}  // namespace sim
