// Authenticode digest of a large image through the ranges and the OpenSSL
// signature service: the ranges point into the image (no copy), and one pool
// block (the sorted section headers) is allocated per digest.
//   build/host/bench/bench_verify_digest
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/startup.h"
#include "security/verify/authenticode.h"
#include "security/verify/state.h"
#include "sim/bytes.h"
#include "sim/crypto/signature_service.h"
#include "sim/platform.h"

namespace {

using sim::put16;
using sim::put32;

// A PE32+ image of `sections` sections of `section_size` raw bytes each.
std::vector<uint8_t> image(unsigned sections, uint32_t section_size) {
  const uint32_t headers = 0x1000;
  std::vector<uint8_t> b(headers + size_t{sections} * section_size, 0x5A);
  std::memset(b.data(), 0, headers);
  put16(b, 0, 0x5A4D);
  put32(b, 60, 0x40);
  put32(b, 0x40, 0x4550);
  put16(b, 0x44, 0x8664);
  put16(b, 0x46, static_cast<uint16_t>(sections));
  put16(b, 0x54, 240);
  put16(b, 0x58, 0x20B);
  put32(b, 0x58 + 56, headers + sections * section_size);
  put32(b, 0x58 + 60, headers);
  put32(b, 0x58 + 108, 16);
  for (unsigned i = 0; i < sections; ++i) {
    const size_t h = 0x58 + 240 + 40 * i;
    put32(b, h + 8, section_size);
    put32(b, h + 12, headers + i * section_size);
    put32(b, h + 16, section_size);
    put32(b, h + 20, headers + i * section_size);
  }
  return b;
}

void Digest(benchmark::State& run) {
  sim::Platform p;
  startup::cache_firmware_tables(nullptr, p.system_table());
  sim::crypto::SignatureService service(p);
  const std::vector<uint8_t> bytes = image(8, static_cast<uint32_t>(run.range(0)) / 8);
  service.own(bytes.data(), bytes.size());
  auto& s = security::verify::state;
  s = {};
  s.setup.service = service.interface();
  s.context.image = bytes.data();
  s.context.image_size = bytes.size();
  (void)security::verify::decode_pe_headers(
      efi::ByteView(bytes.data(), bytes.size()).window(0x40, security::verify::kNtHeadersSize), 0x40,
      &s.context.headers);
  const UINT32 algorithm = static_cast<UINT32>(run.range(1));
  const auto before = p.pool.allocations();
  for (auto _ : run)
    benchmark::DoNotOptimize(security::verify::digest_by_algorithm(s.context, s.setup.service, algorithm));
  run.counters["pool_blocks_per_digest"] =
      static_cast<double>(p.pool.allocations() - before) / static_cast<double>(run.iterations());
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations()) * static_cast<int64_t>(bytes.size()));
  s = {};
}

BENCHMARK(Digest)->ArgsProduct({{1 << 20, 16 << 20}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
