// Files that are not regular files, made under a given path, for the readers of
// files the user names: each must refuse them with the reason before reading,
// and none may block on them.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace test_support {

struct SpecialFile {
  const char* name;
  const char* reason;  // what a refusal says
  bool (*make)(const std::string& path);
};

inline bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A socket file stays in the folder after its socket is closed.
inline bool make_socket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

inline bool link_to_null_device(const std::string& path) { return ::symlink("/dev/null", path.c_str()) == 0; }
inline bool link_to_endless_device(const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }

inline const std::vector<SpecialFile>& special_files() {
  static const std::vector<SpecialFile> files = {
      {"fifo", "a FIFO, not a regular file", make_fifo},
      {"socket", "a socket, not a regular file", make_socket},
      {"empty_device", "a character device, not a regular file", link_to_null_device},
      {"endless_device", "a character device, not a regular file", link_to_endless_device},
  };
  return files;
}

}  // namespace test_support
