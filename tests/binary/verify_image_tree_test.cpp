// The images a folder stands for: regular files beginning with "MZ", sorted by
// path, on the disk at their path below the folder; symlinks, pipes and other
// files skipped and counted; names as UCS-2 text.
#include "sim/text.h"
#include "tools/dxe-host/verify/verify_image_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(ImageTree, TakesEveryImageBelowAFolderInPathOrder) {
  char folder[] = "/tmp/dxe-image-tree-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  ASSERT_EQ(std::system(("mkdir -p '" + root + "/EFI/BOOT' '" + root + "/EFI/b/deep' '" + root + "/EFI/a'").c_str()),
            0);
  auto write = [&](const std::string& path, const std::string& bytes) { std::ofstream(root + path) << bytes; };
  write("/EFI/BOOT/BOOTX64.EFI", "MZ boot");
  write("/EFI/b/deep/z.efi", "MZ");
  write("/EFI/a/one.efi", "MZ one");
  write("/EFI/a/readme", "no image");
  write("/EFI/a/m", "M");  // one byte: no "MZ"
  write("/EFI/a/empty", "");
  ASSERT_EQ(::symlink("one.efi", (root + "/EFI/a/link.efi").c_str()), 0);
  ASSERT_EQ(::symlink("../a", (root + "/EFI/b/loop").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/EFI/a/pipe").c_str(), 0600), 0);

  for (const std::string& argument : {root, root + "/"}) {
    SCOPED_TRACE(argument);
    dxe_host::ImageList list;
    ASSERT_FALSE(dxe_host::collect_images({argument}, &list).has_value());
    const std::string prefix = argument.back() == '/' ? argument : argument + "/";
    const std::pair<std::string, std::u16string> expected[] = {
        {"EFI/BOOT/BOOTX64.EFI", u"\\EFI\\BOOT\\BOOTX64.EFI"},
        {"EFI/a/one.efi", u"\\EFI\\a\\one.efi"},
        {"EFI/b/deep/z.efi", u"\\EFI\\b\\deep\\z.efi"},
    };
    ASSERT_EQ(list.files.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(list.files[i].path, prefix + expected[i].first);
      EXPECT_EQ(list.files[i].disk_path, expected[i].second);
    }
    EXPECT_EQ(list.files[1].size, 6u);
    EXPECT_EQ(list.skipped, 6u);  // readme, m, empty, two symlinks, the pipe
  }
  // A file named on its own is taken as it is, to be read later.
  dxe_host::ImageList list;
  ASSERT_FALSE(dxe_host::collect_images({root + "/EFI/a/readme", root + "/missing"}, &list).has_value());
  ASSERT_EQ(list.files.size(), 2u);
  EXPECT_TRUE(list.files[0].disk_path.empty());
  std::system(("rm -rf '" + root + "'").c_str());
}

TEST(ImageTree, NamesBecomeUcs2) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"BOOTX64.EFI", u"BOOTX64.EFI"},
      {"gr\xC3\xBC\x62", u"gr\u00FCb"},     // two-byte form
      {"\xE2\x82\xAC.efi", u"\u20AC.efi"},  // three-byte form
      {"\xF0\x9F\x98\x80", u"____"},        // beyond UCS-2
      {"\xC0\xAF", u"__"},                  // overlong '/'
      {"\xED\xA0\x80", u"___"},             // a surrogate
      {"\xE2\x82", u"__"},                  // cut short
      {"\x80x", u"_x"},                     // a lone continuation byte
  };
  for (const auto& [utf8, ucs2] : cases) EXPECT_EQ(sim::ucs2_from_utf8_lossy(utf8), ucs2) << utf8;
}

}  // namespace
