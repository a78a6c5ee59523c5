// Material for the verify-image tests: the verification tests' PKI and image
// (tests/verify/fixtures/make-fixtures.sh) plus what a test's own script makes
// from them, cached next to dxe-host (tests/fixture_cache.h); and dxe-host
// verify-image run as a command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/binary/child.h"
#include "tests/fixture_cache.h"

namespace verify_image_material {

struct Material {
  std::string dir;
  std::string error;
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

// Made into `folder` beside dxe-host by the fixture script, then `script` run inside it.
inline Material make(const std::string& folder, const std::string& script) {
  Material m;
  const std::string host = DXE_HOST_PATH;
  m.dir = host.substr(0, host.find_last_of('/')) + "/" + folder;
  const std::string source = std::string(DXE_SOURCE_DIR) + "/tests/verify/fixtures/";
  const std::string whole = "set -e\nsh '" + source + "make-fixtures.sh' \"$1\"\ncd \"$1\"\n" + script;
  m.error = fixture_cache::ensure(m.dir, {source + "make-fixtures.sh", source + "image.c"}, whole);
  return m;
}

struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

inline Result run(const std::string& line) {
  Result r;
  r.exit_code = test_child::command(line, &r.out, &r.err);
  return r;
}

inline Result verify_image(const std::string& arguments) {
  return run(std::string(DXE_HOST_PATH) + " verify-image " + arguments);
}

// Bad input: exit 2, no image judged, and the message says what is wrong.
inline void expect_refused_before_judging(const std::string& arguments, const std::string& says) {
  SCOPED_TRACE(arguments);
  const Result r = verify_image(arguments);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.find("EFI_"), std::string::npos) << "no image was judged: " << r.out;
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

}  // namespace verify_image_material
