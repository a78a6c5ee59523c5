#include "tools/dxe-host/verify_image_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace dxe_host {

namespace {

namespace fs = std::filesystem;

// Whether a regular file begins with "MZ"; nullopt with *why when it cannot be read.
std::optional<bool> starts_with_mz(const std::string& path, std::string* why) {
  // walk has just seen a regular file here; O_NOFOLLOW makes the open fail if a symlink has taken
  // its place since.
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
  // A file shorter than two bytes is simply no image, not an error.
  return got == 2 && head[0] == 'M' && head[1] == 'Z';
}

std::u16string disk_path_below(const fs::path& root, const fs::path& file) {
  std::u16string out;
  for (const fs::path& part : file.lexically_relative(root)) {
    out += u'\\';
    out += ucs2_from_utf8(part.string());
  }
  return out;
}

std::optional<std::string> collect_folder(const std::string& folder, ImageList* out) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  if (error) return folder + ": cannot be read (" + error.message() + ")";
  std::vector<ImageFile> found;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status(error);
    if (error) return path.string() + ": cannot be read (" + error.message() + ")";
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {  // symlinks, devices, pipes, sockets
      ++out->skipped;
      continue;
    }
    std::string why;
    const std::optional<bool> image = starts_with_mz(path.string(), &why);
    if (!image) return path.string() + ": cannot be read (" + why + ")";
    if (!*image) {
      ++out->skipped;
      continue;
    }
    ImageFile f;
    f.path = path.string();
    f.disk_path = disk_path_below(folder, path);
    f.size = it->file_size(error);
    if (error) return f.path + ": cannot be read (" + error.message() + ")";
    found.push_back(std::move(f));
  }
  if (error) return folder + ": cannot be read (" + error.message() + ")";
  std::sort(found.begin(), found.end(), [](const ImageFile& a, const ImageFile& b) { return a.path < b.path; });
  for (ImageFile& f : found) out->files.push_back(std::move(f));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> collect_images(const std::vector<std::string>& arguments, ImageList* out) {
  for (const std::string& argument : arguments) {
    struct stat st = {};
    // stat follows links, so a symlink to a folder is walked when named as an argument, although
    // links inside a folder are skipped.
    if (::stat(argument.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (std::optional<std::string> error = collect_folder(argument, out)) return error;
      continue;
    }
    // A file named on its own is read whole later; what cannot be read is said then.
    ImageFile f;
    f.path = argument;
    // A failed stat leaves st zeroed and the size 0. The disk path stays empty for a file named on
    // its own.
    f.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out->files.push_back(std::move(f));
  }
  return std::nullopt;
}

std::u16string ucs2_from_utf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    uint32_t value = length == 1 ? c : length == 2 ? (c & 0x1F) : (c & 0x0F);
    bool ok = length != 0 && i + length <= text.size();
    for (size_t k = 1; ok && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms and surrogates are no UCS-2 text.
    if (ok && ((length == 2 && value < 0x80) || (length == 3 && (value < 0x800 || (value >= 0xD800 && value < 0xE000)))))
      ok = false;
    if (!ok) {
      out.push_back(u'_');
      ++i;
      continue;
    }
    out.push_back(static_cast<char16_t>(value));
    i += length;
  }
  return out;
}

}  // namespace dxe_host
