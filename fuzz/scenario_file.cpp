// Whole scenarios over any bytes: the JSON reader, then every platform section's
// and step's checks, for the loaded images and the linked drivers alike, with
// nothing run. The input stands in the scenarios folder, so the files the bundled
// scenarios name are found. Invariant: a scenario is prepared, or an InputError names the file
// (at a line and column inside the input when it gives one); nothing else is
// thrown. Inputs that could name a device or a system file (/dev, /proc, /sys, /run, or
// any escape that could spell one) are passed over: the reader would read them.
#include <cstdlib>
#include <string>

#include "tools/dxe-host/core/run.h"
#include "tools/dxe-host/scenario/scenario.h"

namespace {

const char* const kFile = DXE_SOURCE_DIR "/scenarios/fuzz.json";

bool may_name_a_device(const std::string& text) {
  for (const char* word : {"/dev", "/proc", "/sys", "/run", "\\u", "\\/"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

void check_error(const std::string& message, const std::string& text) {
  const std::string prefix = kFile;
  if (message.rfind(prefix, 0) != 0) std::abort();
  if (message.size() > prefix.size() && message[prefix.size()] == ':' && message.size() > prefix.size() + 1 &&
      message[prefix.size() + 1] >= '0' && message[prefix.size() + 1] <= '9') {
    const unsigned long line = std::strtoul(message.c_str() + prefix.size() + 1, nullptr, 10);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (line == 0 || line > lines) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (may_name_a_device(text)) return 0;
  for (const dxe_host::Mode mode : {dxe_host::Mode::kLoader, dxe_host::Mode::kNative}) {
    dxe_host::Options options;
    options.mode = mode;
    options.images_dir = DXE_EFI_DIR;
    try {
      dxe_host::parse_scenario(text, kFile, options);
    } catch (const dxe_host::InputError& e) {
      check_error(e.what(), text);
    }
  }
  return 0;
}
