#include "tools/dxe-host/verify/verify_image_tree.h"
#include "sim/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dxe_host {

namespace {

// Whether a regular file begins with "MZ"; nullopt with *why when it cannot be read.
std::optional<bool> starts_with_mz(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = std::strerror(errno);
    return std::nullopt;
  }
  char head[2] = {};
  ssize_t got = 0;
  while (got < 2) {
    const ssize_t n = ::read(fd, head + got, static_cast<size_t>(2 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  return got == 2 && head[0] == 'M' && head[1] == 'Z';
}

// Every file below `folder` (a path as given, "ESP" or "ESP/"), depth first;
// symlinks are not followed, whether to folders or to files.
std::optional<std::string> walk(const std::string& folder, const std::u16string& disk_folder, ImageList* out,
                                std::vector<ImageFile>* found) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return folder + ": cannot be read (" + std::strerror(errno) + ")";
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return folder + ": cannot be read (" + std::strerror(read_error) + ")";
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    const std::u16string disk_path = disk_folder + u"\\" + sim::ucs2_from_utf8_lossy(name);
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0) return path + ": cannot be read (" + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) {
      if (std::optional<std::string> error = walk(path, disk_path, out, found)) return error;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {  // symlinks, devices, pipes, sockets
      ++out->skipped;
      continue;
    }
    std::string why;
    const std::optional<bool> image = starts_with_mz(path, &why);
    if (!image) return path + ": cannot be read (" + why + ")";
    if (!*image) {
      ++out->skipped;
      continue;
    }
    found->push_back(ImageFile{path, disk_path, static_cast<uint64_t>(st.st_size)});
  }
  return std::nullopt;
}

std::optional<std::string> collect_folder(const std::string& folder, ImageList* out) {
  std::vector<ImageFile> found;
  const size_t skipped_before = out->skipped;
  if (std::optional<std::string> error = walk(folder, u"", out, &found)) return error;
  // A folder without any image is most likely a wrong path: judging nothing
  // there must not pass as a clean run.
  if (found.empty()) {
    const size_t skipped = out->skipped - skipped_before;
    return folder + ": no image below this folder (" +
           (skipped == 0
                ? std::string("no file in it")
                : std::to_string(skipped) + (skipped == 1 ? " file" : " files") + " skipped: no \"MZ\", or a symlink") +
           ")";
  }
  std::sort(found.begin(), found.end(), [](const ImageFile& a, const ImageFile& b) { return a.path < b.path; });
  for (ImageFile& f : found) out->files.push_back(std::move(f));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> collect_images(const std::vector<std::string>& arguments, ImageList* out) {
  for (const std::string& argument : arguments) {
    struct stat st = {};
    if (::stat(argument.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (std::optional<std::string> error = collect_folder(argument, out)) return error;
      continue;
    }
    // A file named on its own is read whole later; what cannot be read is said then.
    ImageFile f;
    f.path = argument;
    f.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out->files.push_back(std::move(f));
  }
  return std::nullopt;
}

}  // namespace dxe_host
