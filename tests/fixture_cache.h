// Generated test material cached in the build folder, made again whenever what
// it is made from changes. The folder carries a stamp: a hash of the contents of
// its input files and of the script that makes it. Test processes sharing the
// folder take turns under a lock; the folder is made under a scratch name and
// renamed into place, so no reader sees half of it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture_cache {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// FNV-1a over each input's name and contents, then the script, as hex.
inline std::string stamp(const std::vector<std::string>& inputs, const std::string& script) {
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    hash = (hash ^ 0xFF) * 0x100000001B3ull;  // separator, so "ab"+"c" differs from "a"+"bc"
  };
  for (const std::string& path : inputs) {
    mix(path);
    mix(read_text(path));
  }
  mix(script);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Makes `dir` by running the shell `script` with the folder to make as $1 (the
// script creates it), unless `dir` already carries the stamp of `inputs` and
// `script`. Returns "" when the folder is ready, else what went wrong.
inline std::string ensure(const std::string& dir, const std::vector<std::string>& inputs, const std::string& script) {
  namespace fs = std::filesystem;
  const std::string lock_path = dir + ".lock";
  const int lock = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return "cannot lock " + lock_path;
  }
  std::string error;
  const std::string wanted = stamp(inputs, script) + "\n";
  const std::string stamp_file = "/.inputs-stamp";
  if (read_text(dir + stamp_file) != wanted) {
    const std::string scratch = dir + ".new";
    const std::string script_file = dir + ".sh";
    const std::string log_file = dir + ".log";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove_all(scratch, ignored);
    std::ofstream(script_file) << script;
    const std::string command = "bash '" + script_file + "' '" + scratch + "' >'" + log_file + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
      error = "making " + dir + " failed:\n" + read_text(log_file);
    } else {
      std::ofstream(scratch + stamp_file) << wanted;
      fs::rename(scratch, dir, ignored);
      if (ignored) error = "cannot rename " + scratch + ": " + ignored.message();
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return error;
}

}  // namespace fixture_cache
