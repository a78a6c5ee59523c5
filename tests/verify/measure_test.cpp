// The image measurement handler: what reaches the measurement service, when the
// boot disk is measured, and what is never measured.
#include "security/verify/measure.h"

#include <gtest/gtest.h>

#include "common/startup.h"
#include "security/verify/entry_points.h"
#include "sim/devices/devices.h"
#include "sim/launch/pcd_database.h"
#include "sim/measure/recorder.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/verify/measure_fixture.h"

namespace {

using namespace verify_test;
using security::verify::measure_image_handler;
using security::verify::measure_state;

// Gives each test its own simulated platform and a valid image. Both members are built before the
// constructor body runs, so the system table already exists when it is cached there.
class Measure : public ::testing::Test {
 protected:
  Measure() {
    // The handler keeps the service it located from one call to the next. Without this reset, a
    // test could start with a pointer into the platform of an earlier one.
    measure_state = {};
    startup::cache_firmware_tables(nullptr, p.system_table());
  }
  ~Measure() override { measure_state = {}; }

  // A null `file` becomes a null device path. The image comes in by reference, not as a copy, so
  // that a test can compare the buffer address the service saw with its own.
  EFI_STATUS measure(const Bytes* file, Bytes& image) {
    return measure_image_handler(0, file == nullptr ? nullptr : sim::as_path(*file), image.data(), image.size(), FALSE);
  }
  // Called last in a test: whatever path copies the handler made must be freed by then, on failing
  // calls as well. The pool's report is printed on a mismatch.
  void expect_no_pool_left() { EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report(); }

  sim::Platform p;
  Bytes image = PeImage{}.build();
};

TEST_F(Measure, HandsTheImageWithItsBaseSubsystemAndAPathCopy) {
  sim::measure::Recorder recorder(p);
  Disk disk(p);
  const Bytes file = disk.image_path();
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  // An assertion that stops the test, because the reference below would be out of range with an
  // empty list.
  ASSERT_EQ(recorder.images.size(), 1u);
  const sim::measure::ImageCall& call = recorder.images[0];
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.buffer, image.data());
  EXPECT_EQ(call.size, image.size());
  EXPECT_EQ(call.link_time_base, 0x180000000ull);
  EXPECT_EQ(call.subsystem, 11);
  EXPECT_EQ(call.reserved, 0u);
  EXPECT_FALSE(call.path_null);
  EXPECT_EQ(call.path, file);
  EXPECT_NE(call.path_address, static_cast<const void*>(file.data())) << "the service gets the handler's own copy";
  expect_no_pool_left();
}

TEST_F(Measure, WithoutTheServiceNothingIsMeasuredAndTheLookupIsRetried) {
  // The recorder exists but its protocol is not installed yet, so the first call finds no service
  // and still returns success.
  sim::measure::Recorder recorder(p, /*install=*/false);
  Disk disk(p);
  const Bytes file = disk.image_path();
  EXPECT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_TRUE(recorder.images.empty());
  recorder.install();
  EXPECT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_EQ(recorder.images.size(), 1u);
  // One lookup failed in the first call and one succeeded in the second. The third call below adds
  // none.
  EXPECT_EQ(p.calls.count("LocateProtocol", sim::guid_to_string(IMAGE_MEASUREMENT_PROTOCOL_GUID)), 2u);
  EXPECT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_EQ(p.calls.count("LocateProtocol", sim::guid_to_string(IMAGE_MEASUREMENT_PROTOCOL_GUID)), 2u)
      << "found once, kept";
  expect_no_pool_left();
}

TEST_F(Measure, ANullPathIsMeasuredWithoutDiskStep) {
  sim::measure::Recorder recorder(p);
  // With this in place the disk step would be wanted, so the empty disk list below comes from the
  // null path alone.
  sim::measure::install_tcg_presence(p);
  ASSERT_EQ(measure(nullptr, image), EFI_SUCCESS);
  ASSERT_EQ(recorder.images.size(), 1u);
  EXPECT_TRUE(recorder.images[0].path_null);
  EXPECT_TRUE(recorder.disks.empty());
  expect_no_pool_left();
}

TEST_F(Measure, AHeaderThatFailsValidationIsReturnedAndNothingMeasured) {
  sim::measure::Recorder recorder(p);
  Disk disk(p);
  const Bytes file = disk.image_path();
  PeImage bad;
  // Only the machine field differs from the valid image, so the refusal can be pinned to it.
  bad.machine = 0x0200;
  Bytes bad_image = bad.build();
  EXPECT_EQ(measure(&file, bad_image), EFI_UNSUPPORTED);
  // 100 bytes hold the DOS header and the start of the PE header at 64, but only 12 bytes of the
  // optional header at 88.
  Bytes truncated(image.begin(), image.begin() + 100);
  EXPECT_TRUE(EFI_ERROR(measure(&file, truncated)));
  EXPECT_TRUE(recorder.images.empty());
  EXPECT_TRUE(recorder.disks.empty());
  expect_no_pool_left();
}

TEST_F(Measure, FirmwareVolumeOriginIsNeverMeasured) {
  sim::measure::Recorder recorder(p);
  sim::measure::install_tcg_presence(p);
  // The firmware's own load-file device: an image of firmware volume origin.
  constexpr EFI_GUID kFirmwareLoadFile = {0x5023B95C, 0xDB26, 0x429B, {0xA6, 0x48, 0xBD, 0x47, 0x66, 0x4C, 0x80, 0x12}};
  // The file path below starts with this same vendor node, which ties the image to the installed
  // load-file device.
  sim::install_load_file(p, sim::PathBuilder().vendor_media(kFirmwareLoadFile).end());
  constexpr EFI_GUID kFile = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  const Bytes file = sim::PathBuilder().vendor_media(kFirmwareLoadFile).fv_file(kFile).end();
  EXPECT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_TRUE(recorder.images.empty());
  EXPECT_TRUE(recorder.disks.empty());
  expect_no_pool_left();
}

// One combination of the conditions for the disk step. In the table, `disk_measured` is true
// exactly where `tcg` or `token_483` is true.
struct DiskCase {
  const char* name;
  bool tcg;
  bool pcd_installed;
  bool token_483;
  bool disk_measured;
};

class MeasureDisk : public Measure, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(MeasureDisk, RunsWhenATpm12StackIsPresentOrToken483IsTrue) {
  const DiskCase& c = GetParam();
  sim::measure::Recorder recorder(p);
  if (c.tcg) sim::measure::install_tcg_presence(p);
  sim::PcdDatabase pcd;
  // The value is stored in every case but can be looked up only once the database is installed.
  // The two cases without a database therefore show what happens when the token cannot be read.
  pcd.values[security::verify::kMeasureBootDiskToken] = c.token_483;
  if (c.pcd_installed) pcd.install(p.protocols);
  Disk disk(p);
  const Bytes file = disk.image_path();
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_EQ(recorder.images.size(), 1u) << "the image is measured either way";
  if (c.disk_measured) {
    ASSERT_EQ(recorder.disks.size(), 1u);
    EXPECT_EQ(recorder.disks[0], Disk::disk_path()) << "the path is cut just before the hard-drive node";
  } else {
    EXPECT_TRUE(recorder.disks.empty());
  }
  EXPECT_EQ(recorder.images[0].path, file) << "the image keeps its whole path";
  expect_no_pool_left();
}

// The rows also cover a missing database both with and without the TCG presence. The name becomes
// the test suffix, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MeasureDisk,
                         ::testing::Values(DiskCase{"no_tpm12_token_false", false, true, false, false},
                                           DiskCase{"no_tpm12_no_database", false, false, false, false},
                                           DiskCase{"tpm12_token_false", true, true, false, true},
                                           DiskCase{"tpm12_no_database", true, false, false, true},
                                           DiskCase{"no_tpm12_token_true", false, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Measure, DiskStepTriesEachHardDriveNodeUntilTheServiceTakesOne) {
  sim::measure::Recorder recorder(p);
  sim::measure::install_tcg_presence(p);
  Disk disk(p);
  // A partition inside a partition: both hard-drive nodes sit on Block I/O.
  sim::install_block_device(p, partition_nodes(2).end(), false);
  const Bytes file = partition_nodes(2).file(u"\\a.efi").end();
  // Statuses for successive disk calls. The path is disk, node 1, node 2, file: cutting before
  // node 1 gives the disk and gets the error, then cutting before node 2 gives the partition and
  // gets the success.
  recorder.disk_statuses = {EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_SUCCESS};
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  ASSERT_EQ(recorder.disks.size(), 2u) << "a success ends the search";
  EXPECT_EQ(recorder.disks[0], Disk::disk_path());
  EXPECT_EQ(recorder.disks[1], Disk::partition_path()) << "the first hard-drive node is restored";
  EXPECT_EQ(recorder.images.size(), 1u);
  EXPECT_EQ(recorder.images[0].path, file);
  expect_no_pool_left();
}

TEST_F(Measure, ADiskWithoutBlockIoIsSkippedAndTheImageStillMeasured) {
  sim::measure::Recorder recorder(p);
  sim::measure::install_tcg_presence(p);
  // Only the partition carries Block I/O: the shortened path finds no handle.
  sim::install_block_device(p, Disk::partition_path(), false);
  const Bytes file = partition_nodes().file(u"\\a.efi").end();
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  EXPECT_TRUE(recorder.disks.empty());
  EXPECT_EQ(recorder.images.size(), 1u);
  expect_no_pool_left();
}

// Out of memory for the first path copy: measured with a NULL path; for the
// second: measured with the path, no disk step.
TEST_F(Measure, OutOfMemoryForACopyDropsThePathOrTheDiskStep) {
  sim::measure::Recorder recorder(p);
  sim::measure::install_tcg_presence(p);
  Disk disk(p);
  const Bytes file = disk.image_path();
  // Fails the first allocation, the copy of the path. The image must still be measured, since
  // losing the path is no reason to skip it.
  p.pool.fail_nth(1);
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  ASSERT_EQ(recorder.images.size(), 1u);
  EXPECT_TRUE(recorder.images[0].path_null);
  EXPECT_TRUE(recorder.disks.empty());
  // Now the first copy succeeds and the second allocation fails. The recorder is the same one, so
  // this call's record is entry 1 and the disk list must still be empty.
  p.pool.fail_nth(2);
  ASSERT_EQ(measure(&file, image), EFI_SUCCESS);
  ASSERT_EQ(recorder.images.size(), 2u);
  EXPECT_EQ(recorder.images[1].path, file);
  EXPECT_TRUE(recorder.disks.empty());
  p.pool.fail_nth(0);
  expect_no_pool_left();
}

}  // namespace
