// The --html pages of boot, padding and verify-image, rendered by headless
// Chromium: each page draws (its screenshot is not one colour), logs nothing to
// the console (no script runs, no fetch is refused), holds its pictures inline,
// and shows a hostile file name as text, not as markup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/binary/child.h"

namespace {

const std::string kSource = DXE_SOURCE_DIR;

bool chromium_missing() { return std::system("test -x /usr/bin/chromium") != 0; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HtmlPages : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dxe-html-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string ignored;
    test_child::command("rm -rf '" + dir_ + "'", &ignored, &ignored);
  }

  // Chromium's flags for a run that touches nothing but the page: a new empty
  // profile, no network services; the sandbox only refuses to run as root.
  std::string chromium(const std::string& what) const {
    const std::string profile = dir_ + "/profile-" + std::to_string(runs_++);
    return "/usr/bin/chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
           "--disable-component-update --disable-sync --user-data-dir='" +
           profile + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
           " --enable-logging=stderr --v=0 --window-size=1000,760 " + what;
  }

  // Renders a page: its DOM after loading, the console lines, and the colours of its screenshot.
  struct Rendered {
    std::string dom;
    std::string console;
    int colours = 0;
  };
  Rendered render(const std::string& page) const {
    Rendered r;
    std::string log;
    EXPECT_EQ(test_child::command(chromium("--dump-dom 'file://" + page + "'"), &r.dom, &log), 0) << log;
    const std::string png = page + ".png";
    std::string out, screenshot_log;
    EXPECT_EQ(test_child::command(chromium("--screenshot='" + png + "' 'file://" + page + "'"), &out, &screenshot_log),
              0)
        << screenshot_log;
    log += screenshot_log;
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      if (line.find(":CONSOLE") != std::string::npos) r.console += line + "\n";
      at = end + 1;
    }
    std::string colours;
    test_child::command("python3 '" + kSource + "/tests/html/png_colours.py' '" + png + "'", &colours, &out);
    r.colours = std::atoi(colours.c_str());
    return r;
  }

  void expect_drawn(const Rendered& r, const std::string& page) const {
    EXPECT_GT(r.colours, 8) << "the screenshot of " << page << " is (nearly) blank";
    EXPECT_EQ(r.console, "") << page;
    EXPECT_NE(r.dom.find("<svg"), std::string::npos) << page;
    const std::string text = read_text(page);
    // Self-contained: nothing to fetch, no script.
    for (const char* outside : {"<script", "src=\"http", "href=\"http", "@import", "url("})
      EXPECT_EQ(text.find(outside), std::string::npos) << outside << " in " << page;
  }

  std::string dir_;
  mutable int runs_ = 0;
};

TEST_F(HtmlPages, TheBootPageShowsTheTimelineAndThePciTree) {
  if (chromium_missing()) GTEST_SKIP() << "chromium not installed";
  const std::string page = dir_ + "/boot.html";
  const test_child::HostRun r = test_child::dxe_host("boot --html '" + page + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const Rendered shown = render(page);
  expect_drawn(shown, page);
  for (const char* part :
       {"Timeline", "End of DXE", "ReadyToBoot", "SMM ready-to-lock", "image-security-driver", "hotplug-padding-driver",
        "quillon-boot-driver", "PCI tree of step 2", "1000 MB", " calls</summary>", "Verdicts of the security driver",
        "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED"})
    EXPECT_NE(shown.dom.find(part), std::string::npos) << part;
  // The same page through --native.
  const std::string native = dir_ + "/native.html";
  ASSERT_EQ(test_child::dxe_host("boot --native --html '" + native + "'").code, 0);
  EXPECT_EQ(read_text(native), read_text(page));
}

TEST_F(HtmlPages, ThePaddingPageDrawsEachPortToScale) {
  if (chromium_missing()) GTEST_SKIP() << "chromium not installed";
  const std::string topology = dir_ + "/pc.topology";
  std::ofstream(topology) << "chipset 12\nroot 1C.0 hotplug listed port=1 buses=32 mem=1000\n  switch 1+ 2+ 3+ 4\n"
                             "root 01.0 hotplug listed buses=4 mem=64 io=4\n";
  const std::string page = dir_ + "/padding.html";
  const test_child::HostRun r = test_child::dxe_host("padding --topology '" + topology + "' --html '" + page + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  const Rendered shown = render(page);
  expect_drawn(shown, page);
  for (const char* part : {"00:1C.0", "switch downstream port, hot-plug slot", "333 MB", "scale: bar = 1000 MB"})
    EXPECT_NE(shown.dom.find(part), std::string::npos) << part;
  // To scale: the 1000 MB bar is the full 110 units, a 333 MB share a third of it.
  const std::string text = read_text(page);
  EXPECT_NE(text.find("width=\"110\" height=\"12\" fill=\"#2f8f55\""), std::string::npos);
  EXPECT_NE(text.find("width=\"36\" height=\"12\" fill=\"#2f8f55\""), std::string::npos);
}

TEST_F(HtmlPages, TheVerdictPageEscapesFileNames) {
  if (chromium_missing()) GTEST_SKIP() << "chromium not installed";
  // An image whose name is markup: it must show as text and add no element.
  const std::string folder = dir_ + "/esp";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const std::string hostile = folder + "/x<img src=x onerror=alert(1)>&.efi";
  ASSERT_EQ(std::system(("cp '" + kSource + "/scenarios/secure-boot/signed.efi' \"" + hostile + "\"").c_str()), 0);
  ASSERT_EQ(std::system(("cp '" + kSource + "/scenarios/secure-boot/revoked.efi' '" + folder + "/'").c_str()), 0);
  const std::string page = dir_ + "/verify.html";
  const test_child::HostRun r =
      test_child::dxe_host("verify-image --db '" + kSource + "/scenarios/secure-boot/db.esl' --dbx '" + kSource +
                           "/scenarios/secure-boot/dbx.esl' --html '" + page + "' '" + folder + "'");
  ASSERT_EQ(r.code, 1) << r.err;  // the revoked image is refused
  Rendered shown = render(page);
  EXPECT_GT(shown.colours, 8);
  EXPECT_EQ(shown.console, "");
  EXPECT_EQ(shown.dom.find("<img"), std::string::npos) << "the file name became markup";
  EXPECT_NE(shown.dom.find("x&lt;img src=x onerror=alert(1)&gt;&amp;.efi"), std::string::npos) << shown.dom;
  for (const char* part : {"signer revoked in dbx", "a db signer authorizes it", "sha256", "refused", "allowed"})
    EXPECT_NE(shown.dom.find(part), std::string::npos) << part;
}

}  // namespace
