// dxe-host help: every step kind and platform section lists itself with its
// members, whichever area's file registered it.
#include <gtest/gtest.h>

#include <string>

#include "tests/binary/child.h"

namespace {

struct Listed {
  const char* entry;   // the step kind or section
  const char* member;  // a member line that must follow it
};

TEST(Help, ListsEveryStepAndSectionWithItsMembers) {
  std::string out, err;
  ASSERT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help", &out, &err), 0) << err;
  const size_t sections = out.find("platform sections (members of \"platform\"):");
  ASSERT_NE(sections, std::string::npos) << out;
  for (const Listed& l : {Listed{"security.get_image_info", "\"null\""}, Listed{"security.file_authentication", "\"size\""},
                          Listed{"security.volume", "\"descriptor_file\""}, Listed{"launch.request_launch", "\"reserved\""},
                          Listed{"launch.keyboard", "\"pending\""}, Listed{"launch.keyboard", "\"op\""},
                          Listed{"launch.graphics_output", "\"op\""}, Listed{"launch.text_output", "\"op\""},
                          Listed{"start", "\"before_installation\""},
                          Listed{"check_variable", "members: \"name\", \"guid\""}}) {
    const size_t at = out.find("\n  " + std::string(l.entry) + " ");
    ASSERT_NE(at, std::string::npos) << l.entry;
    EXPECT_LT(at, sections) << l.entry << " is a step kind";
    size_t next = at + 3;  // the next entry: a line of two spaces then a name (members have six)
    while ((next = out.find("\n  ", next)) != std::string::npos && out.compare(next + 3, 1, " ") == 0) ++next;
    const std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_NE(block.find(l.member), std::string::npos) << block;
  }
  for (const char* section : {"\n  security ", "\n  launch ", "\n  variables "})
    EXPECT_NE(out.find(section, sections), std::string::npos) << section;
  EXPECT_NE(out.find("\"feature_flags\"", sections), std::string::npos);
}

}  // namespace
