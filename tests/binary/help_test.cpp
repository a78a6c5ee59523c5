// dxe-host help: every step kind and platform section lists itself with its
// members, whichever area's file registered it (help all), and help TOPIC shows
// one command, step kind, section or area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/binary/child.h"

namespace {

struct Listed {
  const char* entry;   // the step kind or section
  const char* member;  // a member line that must follow it
};

TEST(Help, ListsEveryStepAndSectionWithItsMembers) {
  std::string out, err;
  ASSERT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help all", &out, &err), 0) << err;
  const size_t sections = out.find("platform sections (members of \"platform\"):");
  ASSERT_NE(sections, std::string::npos) << out;
  for (const Listed& l :
       {Listed{"security.get_image_info", "\"null\""}, Listed{"security.file_authentication", "\"size\""},
        Listed{"security.volume", "\"descriptor_file\""}, Listed{"launch.request_launch", "\"reserved\""},
        Listed{"launch.keyboard", "\"pending\""}, Listed{"launch.keyboard", "\"op\""},
        Listed{"launch.graphics_output", "\"op\""}, Listed{"launch.text_output", "\"op\""},
        Listed{"start", "\"before_installation\""}, Listed{"check_variable", "members: \"name\", \"guid\""}}) {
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

struct Topic {
  const char* topic;
  std::vector<const char*> shows;
  std::vector<const char*> leaves_out;
};

TEST(Help, ATopicShowsOnlyItsCommandStepKindSectionOrArea) {
  const Topic topics[] = {
      {"check_variable", {"check_variable", "members: \"name\", \"guid\""}, {"security.", "platform sections"}},
      {"security",
       {"security.file_authentication", "security.get_image_info", "platform sections", "\n  security "},
       {"launch.", "hotplug."}},
      {"security.volume", {"\"descriptor_file\""}, {"security.file_authentication", "platform sections"}},
      {"variables", {"platform sections", "\n  variables "}, {"step kinds", "check_variable"}},
      {"boot", {"Usage: dxe-host boot", "--dump-variables", "--calls"}, {"verify-image", "step kinds"}},
      {"verify-image", {"Usage: dxe-host verify-image", "--apply-update"}, {"--dump-variables"}},
      {"steps", {"step kinds", "launch.keyboard", "\"pending\""}, {"platform sections"}},
      {"sections", {"platform sections", "\"feature_flags\""}, {"step kinds"}},
  };
  for (const Topic& t : topics) {
    std::string out, err;
    ASSERT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help " + t.topic, &out, &err), 0)
        << t.topic << ": " << err;
    for (const char* s : t.shows)
      EXPECT_NE(out.find(s), std::string::npos) << t.topic << " shows " << s << ":\n" << out;
    for (const char* s : t.leaves_out)
      EXPECT_EQ(out.find(s), std::string::npos) << t.topic << " leaves out " << s << ":\n" << out;
  }
}

TEST(Help, WithoutATopicItIsAnOverviewOfTheCommandsAndTheTopicNames) {
  std::string overview, all, err;
  ASSERT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help", &overview, &err), 0) << err;
  ASSERT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help all", &all, &err), 0) << err;
  // The usage lines (tests/report_identity.sh looks for --calls there), every
  // step kind and section by name, but not their members.
  for (const char* s : {"dxe-host boot [--native] [--json] [--calls]", "dxe-host verify-image",
                        "step kinds:", "platform sections:", "security.file_authentication,", "check_variable,"})
    EXPECT_NE(overview.find(s), std::string::npos) << s << ":\n" << overview;
  EXPECT_EQ(overview.find("members:"), std::string::npos) << overview;
  EXPECT_LT(overview.size(), all.size() / 2);
}

TEST(Help, AnUnknownTopicIsABadCommandLine) {
  std::string out, err;
  EXPECT_EQ(test_child::command(std::string("'") + DXE_HOST_PATH + "' help frobnicate", &out, &err), 2);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(err,
            "dxe-host: help: no command, step kind, platform section or area is named \"frobnicate\"\n"
            "Run 'dxe-host help --help' for the usage.\n");
}

}  // namespace
