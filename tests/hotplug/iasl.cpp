#include "tests/hotplug/iasl.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "sim/bytes.h"

namespace {

using sim::put32;

// SSDT with Name(_CRS, Buffer(n) {bytes}).
std::vector<uint8_t> ssdt_with_buffer(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> body = {0x0B, static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
  body.insert(body.end(), bytes.begin(), bytes.end());
  const size_t package = body.size() + 2;  // two-byte package length
  std::vector<uint8_t> aml = {
      0x08, '_', 'C', 'R', 'S', 0x11, static_cast<uint8_t>(0x40 | (package & 0xF)), static_cast<uint8_t>(package >> 4)};
  aml.insert(aml.end(), body.begin(), body.end());
  std::vector<uint8_t> table(36, 0);
  const char* header = "SSDT";
  for (int i = 0; i < 4; ++i) table[i] = static_cast<uint8_t>(header[i]);
  put32(table, 4, static_cast<uint32_t>(36 + aml.size()));
  table[8] = 2;
  const std::string ids = "DXESIMPADDING\0";
  for (size_t i = 0; i < 14; ++i) table[10 + i] = static_cast<uint8_t>(i < ids.size() ? ids[i] : 0);
  put32(table, 24, 1);
  for (int i = 0; i < 4; ++i) table[28 + i] = static_cast<uint8_t>("INTL"[i]);
  put32(table, 32, 0x20200925);
  table.insert(table.end(), aml.begin(), aml.end());
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  table[9] = static_cast<uint8_t>(-sum);
  return table;
}

}  // namespace

std::vector<IaslDescriptor> iasl_decode(const std::vector<uint8_t>& resource_bytes, std::string* error) {
  char dir[] = "/tmp/hotplug-iasl-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    *error = "mkdtemp failed";
    return {};
  }
  const std::string base = std::string(dir) + "/padding";
  {
    // The inner scope closes the stream, so the file is complete on disk before iasl opens it.
    const std::vector<uint8_t> table = ssdt_with_buffer(resource_bytes);
    std::ofstream out(base + ".aml", std::ios::binary);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  }
  const std::string command = "iasl -d " + base + ".aml >" + base + ".log 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream in(base + ".dsl");
  std::stringstream text;
  text << in.rdbuf();
  std::system(("rm -rf " + std::string(dir)).c_str());
  if (rc != 0 || text.str().empty()) {
    *error = "iasl failed";
    return {};
  }
  std::vector<IaslDescriptor> out;
  const std::string dsl = text.str();
  // Captures the macro name, the rest of its first line, and exactly five value lines.
  const std::regex macro(R"((QWord\w+) \(([^\n]*)\n((?:\s*0x[0-9A-F]+, // [^\n]*\n){5}))");
  const std::regex value(R"(0x([0-9A-F]+),)");
  for (auto m = std::sregex_iterator(dsl.begin(), dsl.end(), macro); m != std::sregex_iterator(); ++m) {
    IaslDescriptor d{(*m)[1], (*m)[2], {}};
    const std::string values = (*m)[3];
    for (auto v = std::sregex_iterator(values.begin(), values.end(), value); v != std::sregex_iterator(); ++v)
      d.values.push_back(std::stoull((*v)[1], nullptr, 16));
    out.push_back(d);
  }
  if (out.empty()) *error = "no resource template in:\n" + dsl;
  return out;
}
