// FileAuthentication of a loaded image-security-driver.efi. Built twice:
//   fuzz_pe_file_authentication          the coverage build of the image, whose own
//                                        edge counters guide libFuzzer
//   fuzz_pe_file_authentication_shipped  the shipped image exactly as built, over
//                                        the same inputs; it carries no counters,
//                                        so that run is not guided by the driver
// DXE_FUZZ_IMAGE names the image, DXE_FUZZ_IMAGE_COVERAGE says which kind it is.
#include "fuzz/pe/file_authentication.h"

namespace {
pe_fuzz::Harness* g_harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_harness = new pe_fuzz::Harness(DXE_FUZZ_IMAGE, DXE_FUZZ_IMAGE_COVERAGE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input::FileAuthentication in;
  if (!fuzz_input::split(data, size, &in)) return -1;
  g_harness->run(in);
  return 0;
}
