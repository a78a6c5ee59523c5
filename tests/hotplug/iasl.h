// The padding buffer read back by iasl: the bytes become the _CRS buffer of a
// generated SSDT, and iasl's disassembler names each descriptor and its values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IaslDescriptor {
  std::string macro;             // QWordBusNumber, QWordMemory, QWordIO
  std::string flags;             // the macro's first line of arguments
  std::vector<uint64_t> values;  // granularity, minimum, maximum, translation, length
};

// Empty with *error set when iasl fails or prints no resource template.
std::vector<IaslDescriptor> iasl_decode(const std::vector<uint8_t>& resource_bytes, std::string* error);
