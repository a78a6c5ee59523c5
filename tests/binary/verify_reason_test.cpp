// verify-image's verdict and reason words on the verification handler's own case
// table: each case's image and databases through the shipped image and
// natively, for audit flags 0, 1 and 2. The words follow from what the driver
// recorded and published, whatever signature-service calls it made.
#include <gtest/gtest.h>

#include <string>

#include "tests/binary/verify_image_material.h"
#include "tests/verify/handler_cases.h"
#include "tests/verify/support.h"
#include "tools/dxe-host/core/json.h"

namespace {

using dxe_host::json::Value;
using verify_test::Bytes;
using verify_test::kTable;
using verify_test::kTableSize;
using verify_test::TableCase;

class ReasonWords : public ::testing::TestWithParam<std::tuple<TableCase, int>> {};

// The file of one input, written once per process.
std::string input(const TableCase& c, const char* what, const Bytes& bytes) {
  const std::string path = verify_test::scratch(std::string(c.name) + "." + what);
  verify_test::write_file(path, bytes);
  return path;
}

TEST_P(ReasonWords, FollowTheRecordAndThePublication) {
  const auto& [c, audit] = GetParam();
  std::string arguments = "--json -j 1 --audit-mode " + std::to_string(audit);
  if (const Bytes db = c.db(); !db.empty()) arguments += " --db " + input(c, "db", db);
  if (const Bytes dbx = c.dbx(); !dbx.empty()) arguments += " --dbx " + input(c, "dbx", dbx);
  arguments += " " + input(c, "efi", c.image());
  const verify_test::Outcome& want = audit == 2 && c.audit2 ? *c.audit2 : c.enforced;
  // Audit mode lets every image run through the verification, but the
  // measurement handler still refuses one whose headers fail validation.
  const bool allowed = audit == 1 ? std::string(c.audit_reason) != "malformed headers" : want.status == EFI_SUCCESS;
  for (const char* mode : {"", " --native"}) {
    SCOPED_TRACE(mode);
    const verify_image_material::Result r = verify_image_material::verify_image(arguments + mode);
    ASSERT_EQ(r.exit_code, allowed ? 0 : 1) << r.out << r.err;
    const Value report = dxe_host::json::parse(r.out, "verify-image output");
    const Value* images = report.find("images");
    ASSERT_NE(images, nullptr) << r.out;
    ASSERT_EQ(images->items().size(), 1u);
    const Value& verdict = images->items()[0];
    EXPECT_EQ(verdict.find("reason")->text(), audit == 1 ? c.audit_reason : c.reason) << r.out;
    if (audit == 1 || allowed) continue;
    const auto& records = verdict.find("records")->items();
    ASSERT_EQ(records.size(), 1u) << r.out;
    EXPECT_EQ(records[0].find("action")->as_u64(), std::optional<uint64_t>(want.action)) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReasonWords,
                         ::testing::Combine(::testing::ValuesIn(kTable, kTable + kTableSize),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_audit" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
