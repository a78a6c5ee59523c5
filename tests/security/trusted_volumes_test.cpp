// The trusted volume list: volumes judged as they are installed until
// ReadyToBoot, by descriptor, by the block protocol's parent, or by volume HOBs.
#include <gtest/gtest.h>

#include "security/state.h"
#include "security/trusted_volumes.h"
#include "sim/devices/devices.h"
#include "sim/firmware_volume.h"
#include "tests/security/fixture.h"

namespace security_test {
namespace {

using FvOptions = sim::FirmwareVolumeOptions;

const EFI_GUID kTrustedFv = guid(0x10);
const EFI_GUID kPlainFv = guid(0x11);  // has a descriptor without the trusted attribute
const EFI_GUID kChildFv = guid(0x12);  // has no descriptor
// Covered by the descriptor of guid(0x13), which matches by address and whose name no volume here
// uses.
constexpr uint64_t kTrustedRange = 0xE8000000;

// Each test calls start() itself, because some need HOBs or volumes in place before it. Trust is
// then read back from the list, or judged again through volume_trust_check.
class TrustedVolumes : public SecurityTest {
 protected:
  // The descriptors have to be among the HOBs before start(), so they are added here and not in
  // each test.
  void SetUp() override {
    p.hobs.add_raw(descriptor_record(
        {{kTrustedFv, 0, 0, kTrusted}, {kPlainFv, 0, 0, 0x1FF}, {guid(0x13), kTrustedRange, 0x20000, kTrusted}}));
  }
  EFI_HANDLE volume(const EFI_GUID& name, FvOptions options = {}) {
    return sim::FirmwareVolume::install(p, name, {}, options);
  }
  static FvOptions custom(const std::vector<uint8_t>& path) {
    FvOptions o;
    o.path = FvOptions::Path::kCustom;
    o.custom_path = path;
    return o;
  }
  // The path keeps its default, which names the volume itself. A descriptor for that name
  // therefore still counts before the parent does.
  static FvOptions child_of(EFI_HANDLE parent) {
    FvOptions o;
    o.parent = parent;
    return o;
  }
  // Asks whether the handle is in the list, so it shows the verdict reached when the volume was
  // judged. Changing a volume afterwards does not show here; volume_trust_check judges it anew.
  bool trusted(EFI_HANDLE h) { return security::is_trusted_volume(h); }
};

TEST_F(TrustedVolumes, ByDescriptorBeforeAndAfterStart) {
  EFI_HANDLE early = volume(kTrustedFv);
  EFI_HANDLE untrusted = volume(kPlainFv);
  start();
  EFI_HANDLE late = volume(kTrustedFv);
  EXPECT_TRUE(trusted(early));
  EXPECT_FALSE(trusted(untrusted));
  EXPECT_TRUE(trusted(late));
  // Only the two trusted handles are stored. An untrusted volume leaves no entry.
  EXPECT_EQ(security::state.trusted_count, 2u);
}

// The last node naming a descriptor without the trusted attribute decides, even with a trusted parent.
TEST_F(TrustedVolumes, UntrustedDescriptorBeatsTrustedParent) {
  start();
  EFI_HANDLE parent = volume(kTrustedFv);
  EXPECT_FALSE(trusted(volume(kPlainFv, child_of(parent))));
}

// A trusted node earlier on the path wins even when the last node names kPlainFv, which on its own
// would be refused. In the third path no node is trusted, and there is no parent or HOB to fall
// back on.
TEST_F(TrustedVolumes, AnyTrustedNodeOnThePath) {
  start();
  EXPECT_TRUE(trusted(volume(kChildFv, custom(sim::PathBuilder().fv(kTrustedFv).fv(kChildFv).end()))));
  EXPECT_TRUE(trusted(volume(kChildFv, custom(sim::PathBuilder().fv(kTrustedFv).fv(kPlainFv).end()))));
  EXPECT_FALSE(trusted(volume(kChildFv, custom(sim::PathBuilder().fv(kPlainFv).fv(kChildFv).end()))));
}

TEST_F(TrustedVolumes, MemoryMappedInsideTrustedRange) {
  start();
  // Only the node's start address is compared, and both ends of the range count: 0xE8000000 and
  // 0xE8020000 pass, while 0xE8020001 below does not. The node starting at 0xE8020000 reaches
  // beyond the range and still passes.
  for (uint64_t start_address : {kTrustedRange, kTrustedRange + 0x20000}) {
    FvOptions o;
    o.path = FvOptions::Path::kCustom;
    o.custom_path = sim::PathBuilder().memory_mapped(11, start_address, start_address + 0xFFF).end();
    // Without the block protocol there is no parent or base address to ask for, so the result can
    // come only from the path.
    o.block_protocol = false;
    EXPECT_TRUE(trusted(volume(kChildFv, o))) << std::hex << start_address;
  }
  FvOptions outside;
  outside.path = FvOptions::Path::kCustom;
  outside.custom_path = sim::PathBuilder().memory_mapped(11, kTrustedRange + 0x20001, kTrustedRange + 0x30000).end();
  EXPECT_FALSE(trusted(volume(kChildFv, outside)));
}

// kChildFv has no descriptor, so its own path settles nothing and the parent is asked. The same
// holds for guid(0x20), which passes the question on to its own parent.
TEST_F(TrustedVolumes, ByParentHandle) {
  start();
  EFI_HANDLE good = volume(kTrustedFv);
  EFI_HANDLE bad = volume(kPlainFv);
  EXPECT_TRUE(trusted(volume(kChildFv, child_of(good))));
  EXPECT_FALSE(trusted(volume(kChildFv, child_of(bad))));
  // Parent of a parent.
  EFI_HANDLE middle = volume(guid(0x20), child_of(good));
  EXPECT_TRUE(trusted(volume(kChildFv, child_of(middle))));
}

// Describes the HOB built for a case. The extracted flag matters only for FV3, since the FV2
// branch does not use it.
struct HobCase {
  const char* name;
  bool fv3;
  bool extracted;
  bool same_base;
  bool same_length;
  bool trusted;
};

// Inherits the descriptors from TrustedVolumes, which make kTrustedFv, the volume named in the
// HOB, trusted.
class VolumeHobs : public TrustedVolumes, public ::testing::WithParamInterface<HobCase> {};

TEST_P(VolumeHobs, NameTheParent) {
  const HobCase& c = GetParam();
  constexpr uint64_t kBase = 0xE9000000;
  // An image built with the same name and no files has the same size as the volume installed
  // below, so the HOB can match its length exactly.
  const uint64_t length = sim::FirmwareVolume::build_image(kChildFv, {}).size();
  const uint64_t base = c.same_base ? kBase : kBase + 0x1000;
  // Eight bytes too many must already break the match, as base and length both have to agree.
  const uint64_t hob_length = c.same_length ? length : length + 8;
  if (c.fv3)
    p.hobs.add_fv3(base, hob_length, 0, c.extracted, kTrustedFv, guid(0x30));
  else
    p.hobs.add_fv2(base, hob_length, kTrustedFv, guid(0x30));
  start();
  // The HOB gives only a name, so the volume it names must be installed before the child is
  // judged.
  volume(kTrustedFv);
  FvOptions o;
  o.base = kBase;
  o.path = FvOptions::Path::kCustom;
  o.custom_path = sim::PathBuilder().pci_root().end();  // no descriptor on the path
  EXPECT_EQ(trusted(volume(kChildFv, o)), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeHobs,
                         ::testing::Values(HobCase{"fv3_extracted", true, true, true, true, true},
                                           HobCase{"fv3_not_extracted", true, false, true, true, false},
                                           HobCase{"fv2", false, false, true, true, true},
                                           HobCase{"other_base", false, false, false, true, false},
                                           HobCase{"other_length", true, true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An FV3 HOB without ExtractedFv is passed over, an FV2 HOB with the same base,
// length and name then decides.
TEST_F(TrustedVolumes, Fv2HobAfterUnusedFv3Hob) {
  // The three HOBs share base and length and are tried in turn: the first is not extracted, the
  // second is but leads to no handle, and the third leads to kTrustedFv. A search that stopped at
  // the first match by address would end untrusted.
  constexpr uint64_t kBase = 0xEA000000;
  const uint64_t length = sim::FirmwareVolume::build_image(kChildFv, {}).size();
  p.hobs.add_fv3(kBase, length, 0, false, kTrustedFv, guid(0x30));
  p.hobs.add_fv3(kBase, length, 0, true, guid(0x77), guid(0x30));  // names no installed volume
  p.hobs.add_fv2(kBase, length, kTrustedFv, guid(0x30));
  start();
  volume(kTrustedFv);
  FvOptions o;
  o.base = kBase;
  EXPECT_TRUE(trusted(volume(kChildFv, o)));
}

TEST_F(TrustedVolumes, NoPathOrBlockProtocolIsUntrusted) {
  start();
  FvOptions no_path;
  // Without a device path even the trusted name is not enough, as descriptors are matched through
  // the path's nodes.
  no_path.path = FvOptions::Path::kNone;
  EXPECT_FALSE(trusted(volume(kTrustedFv, no_path)));
  // kChildFv has no descriptor, so these two cases must go on to the block protocol. One lacks the
  // protocol, the other fails to report its address, and both end untrusted.
  FvOptions no_block;
  no_block.block_protocol = false;
  EXPECT_FALSE(trusted(volume(kChildFv, no_block)));
  FvOptions no_address;
  no_address.physical_address_status = EFI_DEVICE_ERROR;
  EXPECT_FALSE(trusted(volume(kChildFv, no_address)));
}

// Parent cycles and very deep chains end untrusted instead of recursing forever.
TEST_F(TrustedVolumes, ParentCycleEndsUntrusted) {
  start();
  EFI_HANDLE a = volume(kChildFv);
  sim::FirmwareVolume* fa = sim::FirmwareVolume::on(p, a);
  EFI_HANDLE b = volume(kChildFv, child_of(a));
  // A parent has to exist before its child can name it, so the loop is closed by hand once both
  // are installed. They were judged without the cycle by then, which is why the checks below call
  // volume_trust_check directly.
  fa->fvb2.ParentHandle = b;
  EXPECT_FALSE(security::volume_trust_check(a));
  EXPECT_FALSE(security::volume_trust_check(b));
}

TEST_F(TrustedVolumes, DeepChainStopsAtTheLimit) {
  start();
  EFI_HANDLE parent = volume(kTrustedFv);
  // This builds kMaxParentDepth + 1 links between the last child and the trusted root, one more
  // than a fresh check will follow.
  for (size_t depth = 1; depth <= security::kMaxParentDepth + 1; ++depth) {
    parent = volume(kChildFv, child_of(parent));
    // Judged at installation: trusted through its parent, which is in the list already.
  }
  EXPECT_TRUE(trusted(parent));
  // Judged afresh from a root that is not in the list: the chain is cut at the limit.
  security::state.trusted_count = 0;
  EXPECT_FALSE(security::volume_trust_check(parent));
}

TEST_F(TrustedVolumes, SelfNamingHobEndsUntrusted) {
  constexpr uint64_t kBase = 0xEB000000;
  const uint64_t length = sim::FirmwareVolume::build_image(kChildFv, {}).size();
  // The HOB gives the volume its own name as parent, so following it can lead back to the volume
  // being judged. That has to end with a refusal, not a loop.
  p.hobs.add_fv2(kBase, length, kChildFv, guid(0x30));
  start();
  FvOptions o;
  o.base = kBase;
  EXPECT_FALSE(trusted(volume(kChildFv, o)));
}

TEST_F(TrustedVolumes, NotAddedAfterReadyToBoot) {
  start();
  p.signal_event_group(sim::kReadyToBootEventGroup);
  EXPECT_FALSE(trusted(volume(kTrustedFv)));
  // The notification event is gone after ReadyToBoot, so nothing is left to judge volumes
  // installed later.
  EXPECT_EQ(security::state.volume_event, nullptr);
}

TEST_F(TrustedVolumes, EleventhGrowsListToTwenty) {
  start();
  std::vector<EFI_HANDLE> handles;
  // Volumes with the same name are separate entries, because the list holds handles and not names.
  for (int i = 0; i < 10; ++i) handles.push_back(volume(kTrustedFv));
  EXPECT_EQ(security::state.trusted_capacity, 10u);
  handles.push_back(volume(kTrustedFv));
  EXPECT_EQ(security::state.trusted_capacity, 20u);
  // Has to stop the test on failure, since the loop below reads one list entry for each handle.
  ASSERT_EQ(security::state.trusted_count, 11u);
  for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(security::state.trusted[i], handles[i]);
}

TEST_F(TrustedVolumes, GrowthFailureSkipsTheHandleOnly) {
  start();
  EFI_HANDLE first = volume(kTrustedFv);
  // With the first one this makes ten entries, so the list is full and the next volume needs a
  // larger array.
  for (int i = 0; i < 9; ++i) volume(kTrustedFv);
  p.pool.fail_all(true);
  EFI_HANDLE skipped = volume(kTrustedFv);
  p.pool.fail_all(false);
  EXPECT_FALSE(trusted(skipped));
  EXPECT_TRUE(trusted(first));
  EXPECT_EQ(security::state.trusted_count, 10u);
}

// Uses SecurityTest directly, so no descriptor record is added. Without one the name kTrustedFv
// means nothing, and the child has no trusted parent to inherit from.
TEST_F(SecurityTest, NoDescriptorTableTrustsNothing) {
  start();
  EFI_HANDLE parent = sim::FirmwareVolume::install(p, kTrustedFv, {});
  FvOptions o;
  o.parent = parent;
  sim::FirmwareVolume::install(p, kChildFv, {}, o);
  EXPECT_EQ(security::state.trusted_count, 0u);
}

TEST_F(TrustedVolumes, FindVolumeByName) {
  start();
  EFI_HANDLE a = volume(kTrustedFv);
  // Named kChildFv at installation, but its path ends in guid(0x40). The lookup goes by the last
  // path node, so it is found under that GUID.
  EFI_HANDLE nested = volume(kChildFv, custom(sim::PathBuilder().fv(kPlainFv).fv(guid(0x40)).end()));
  // A path holding only the end node has no last volume node, and the lookup must step over it.
  volume(kChildFv, custom(sim::PathBuilder().end()));
  EXPECT_EQ(security::find_volume_by_name(kTrustedFv), a);
  EXPECT_EQ(security::find_volume_by_name(guid(0x40)), nested);
  EXPECT_EQ(security::find_volume_by_name(kPlainFv), nullptr);  // not the last node
  // Measured around a lookup that finds nothing, to show that whatever it allocates is released on
  // that way out too.
  const size_t before = p.pool.outstanding();
  EXPECT_EQ(security::find_volume_by_name(guid(0x99)), nullptr);
  EXPECT_EQ(p.pool.outstanding(), before);
}

// Any node of the end type ends the walks: what follows it does not count.
TEST_F(TrustedVolumes, EndTypeNodeEndsTheWalks) {
  start();
  // Type 0x7F with subtype 0x02, which is neither the end of an instance (0x01) nor of the whole
  // path (0xFF). The walk has to stop on the type alone, or it would reach the trusted node behind
  // it.
  const std::vector<uint8_t> odd_end = {0x7F, 0x02, 0x04, 0x00};
  EFI_HANDLE h = volume(kChildFv, custom(sim::PathBuilder().raw(odd_end).fv(kTrustedFv).end()));
  EXPECT_FALSE(trusted(h));
  EXPECT_EQ(security::find_volume_by_name(kTrustedFv), nullptr);
}

// Paths with a node shorter than its header stop the walks without reading on.
TEST_F(TrustedVolumes, ShortNodesEndTheWalk) {
  start();
  // A firmware volume node by type and subtype, but with length 2 where the header alone takes 4
  // bytes. Reading its GUID would run past the node.
  EFI_HANDLE h = volume(kChildFv, custom(sim::PathBuilder().raw({0x04, 0x07, 0x02, 0x00}).end()));
  EXPECT_FALSE(trusted(h));
  EXPECT_EQ(security::find_volume_by_name(kChildFv), nullptr);
}

}  // namespace
}  // namespace security_test
