// Large inputs read whole in one go: only regular files, refused by their kind
// without blocking, checked against the limit by their size before any read,
// and a file that changes between its opening and the end of its read gives no
// bytes at all.
#include "sim/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class Scratch {
 public:
  Scratch() {
    char folder[] = "/tmp/regular-file-test-XXXXXX";
    dir_ = mkdtemp(folder);
  }
  ~Scratch() { (void)std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }

 private:
  std::string dir_;
};

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // Never a zero byte: what reads as zero was not the file's.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 255);
  return bytes;
}

TEST(RegularFile, IsReadWholeToItsLastByte) {
  const Scratch s;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3u << 20}}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    std::string why;
    std::optional<sim::RegularFile> file = sim::RegularFile::open(s.write("image.efi", bytes), &why);
    ASSERT_TRUE(file.has_value()) << why;
    EXPECT_EQ(file->size(), size);
    sim::FileBytes read;
    ASSERT_EQ(sim::read_whole(*file, 64u << 20, &read, &why), sim::WholeRead::kRead) << why;
    ASSERT_EQ(read.size(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), bytes);
  }
}

// Every kind of file that is not a regular one is refused when opened, before
// anything could wait on it: a FIFO without a writer would block a plain open.
TEST(RegularFile, OtherKindsAreRefusedByTheirKindWithoutBlocking) {
  const Scratch s;
  ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = s.path("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {s.path("fifo"), "a FIFO, not a regular file"},          {socket_path, "a socket, not a regular file"},
      {"/dev/zero", "a character device, not a regular file"}, {"/tmp", "a folder, not a regular file"},
      {s.path("missing"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(sim::RegularFile::open(c.path, &why).has_value());
    EXPECT_EQ(why, c.why);
  }
  close(sock);
}

TEST(RegularFile, ASizeOverTheLimitIsRefusedBeforeAnyRead) {
  const Scratch s;
  const std::string path = s.write("big.efi", "");
  // A sparse file of 300 MB: reading it would take all of that memory.
  ASSERT_EQ(truncate(path.c_str(), 300000000), 0);
  std::string why;
  std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
  ASSERT_TRUE(file.has_value()) << why;
  sim::FileBytes read;
  EXPECT_EQ(sim::read_whole(*file, 256u << 20, &read, &why), sim::WholeRead::kTooLarge);
  EXPECT_EQ(why, "300000000 bytes, over the limit of 268435456 bytes");
  EXPECT_EQ(read.size(), 0u);
}

// The file changes between its opening and its read: it shrinks (once, mapped,
// that was a SIGBUS in the middle of the digest), grows, or is written over in
// place. None of these gives bytes.
TEST(RegularFile, AFileThatChangesWhileItIsReadGivesNoBytes) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* why;
  };
  const Case cases[] = {
      {"shrinks", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); },
       "changed while it was read (1048576 bytes when opened, 4096 now)"},
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       "changed while it was read (1048576 bytes when opened, 1048580 now)"},
      {"is written over",
       [](const std::string& p) {
         struct stat before = {};
         ASSERT_EQ(stat(p.c_str(), &before), 0);
         // The same size, new bytes and a later modification time.
         std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << "MZ-changed";
         const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       "changed while it was read (1048576 bytes when opened, 1048576 now)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch s;
    const std::string path = s.write("image.efi", pattern(1u << 20));
    std::string why;
    std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
    ASSERT_TRUE(file.has_value()) << why;
    c.change(path);
    sim::FileBytes read;
    EXPECT_EQ(sim::read_whole(*file, 64u << 20, &read, &why), sim::WholeRead::kChanged);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(read.size(), 0u);
  }
}

}  // namespace

namespace {

// A mapped file that changes while it is mapped: its bytes stay readable to the
// end (a shrink once ended the process with a bus error), and changed() says so.
// Another file put at its path changes nothing for the mapped one.
TEST(MappedFile, AChangeWhileMappedIsToldAndNoReadFaults) {
  struct Case {
    const char* name;
    std::function<void(const Scratch&, const std::string&)> change;
    bool changed;
    const char* why;
    size_t intact;  // leading bytes still the file's as it was
  };
  const Case cases[] = {
      {"stays", [](const Scratch&, const std::string&) {}, false, "", 1u << 20},
      {"shrinks", [](const Scratch&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); }, true,
       "1048576 bytes when opened, 4096 now", 4096},
      {"shrinks to nothing", [](const Scratch&, const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }, true,
       "1048576 bytes when opened, 0 now", 0},
      {"grows",
       [](const Scratch&, const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }, true,
       "1048576 bytes when opened, 1048580 now", 1u << 20},
      {"is replaced",
       [](const Scratch& s, const std::string& p) {
         s.write("other.efi", "another file");
         ASSERT_EQ(rename(s.path("other.efi").c_str(), p.c_str()), 0);
       },
       false, "", 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scratch s;
    const std::string bytes = pattern(1u << 20);
    const std::string path = s.write("image.efi", bytes);
    std::string why;
    std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
    ASSERT_TRUE(file.has_value()) << why;
    sim::MappedFile mapped;
    ASSERT_EQ(sim::MappedFile::map(*file, path, 64u << 20, &mapped, &why), sim::WholeRead::kRead) << why;
    ASSERT_EQ(mapped.size(), bytes.size());
    c.change(s, path);
    size_t intact = 0;
    while (intact < mapped.size() && mapped.data()[intact] == static_cast<uint8_t>(bytes[intact])) ++intact;
    size_t zeros = 0;
    for (size_t i = intact; i < mapped.size(); ++i) zeros += mapped.data()[i] == 0;
    EXPECT_EQ(intact, c.intact);
    // What a shrink took reads as zeros.
    EXPECT_EQ(zeros, mapped.size() - intact);
    why.clear();
    EXPECT_EQ(mapped.changed(&why), c.changed);
    EXPECT_EQ(why, c.why);
  }
}

TEST(MappedFile, ASizeOverTheLimitIsRefusedBeforeMapping) {
  const Scratch s;
  const std::string path = s.write("big.efi", "");
  ASSERT_EQ(truncate(path.c_str(), 300000000), 0);
  std::string why;
  std::optional<sim::RegularFile> file = sim::RegularFile::open(path, &why);
  ASSERT_TRUE(file.has_value()) << why;
  sim::MappedFile mapped;
  EXPECT_EQ(sim::MappedFile::map(*file, path, 256u << 20, &mapped, &why), sim::WholeRead::kTooLarge);
  EXPECT_EQ(why, "300000000 bytes, over the limit of 268435456 bytes");
  EXPECT_EQ(mapped.data(), nullptr);
}

}  // namespace
