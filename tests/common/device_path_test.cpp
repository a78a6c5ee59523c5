// Device path validity, size, copy, node append and the node walker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/platform.h"
#include "common/uefi/preparation_application.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "tests/common/pool_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::PathBuilder;

constexpr EFI_GUID kFile = preparation_application::kFileGuid;

using Pool = common_test::PoolFixture;

// ---------------------------------------------------------------------------
// Validity and size: one case per rule. `size` is the expected size, 0 for an
// invalid path. Every path is read with its buffer size as the limit, so a rule
// that fails to stop the walk shows up under AddressSanitizer as well.

struct ValidityCase {
  // `size` carries both expectations: zero means is_valid must refuse the path, other values mean
  // it must accept it with that size.
  const char* name;
  Bytes path;
  size_t size;
};

Bytes with_node(uint8_t type, uint8_t subtype, Bytes body = {}) {
  return PathBuilder().node(type, subtype, body).end();
}

// Sizes add up node by node, end node included: root_port is 12 + 6 + 4 = 22, and
// file_path_with_nul is 4 + 22 characters of 2 bytes + 4 = 52. The subtype cases come in pairs,
// the highest accepted value and the one above it. file_path_half_nul ends in bytes 00 42, a zero
// byte but not a zero character. A node length of 0 has to be refused because a walk would never
// advance past it.
const ValidityCase kValidity[] = {
    {"lone_end_node", PathBuilder().end(), 4},
    {"root_port", PathBuilder().pci_root(0).pci(0x1C, 2).end(), 22},
    {"node_length_3", PathBuilder().raw({1, 1, 3, 0}).end(), 0},
    {"node_length_0", PathBuilder().raw({1, 1, 0, 0}).end(), 0},
    {"type_0", with_node(0, 1), 0},
    {"type_6", with_node(6, 1, {1, 2}), 0},
    {"subtype_0", with_node(1, 0, {0, 0}), 0},
    {"hardware_highest_6", with_node(1, 6, Bytes(9, 0)), 17},
    {"hardware_7", with_node(1, 7), 0},
    {"acpi_highest_4", with_node(2, 4), 8},
    {"acpi_5", with_node(2, 5), 0},
    {"messaging_highest_32", with_node(3, 32), 8},
    {"messaging_33", with_node(3, 33), 0},
    {"media_highest_9", with_node(4, 9), 8},
    {"media_10", with_node(4, 10), 0},
    {"bbs_highest_1", with_node(5, 1), 8},
    {"bbs_2", with_node(5, 2), 0},
    {"file_path_with_nul", PathBuilder().file(u"\\EFI\\BOOT\\BOOTX64.EFI").end(), 52},
    {"file_path_without_nul", with_node(4, 4, {'A', 0, 'B', 0}), 0},
    {"file_path_half_nul", with_node(4, 4, {'A', 0, 0, 'B'}), 0},
    {"file_path_no_text", with_node(4, 4), 0},
    {"file_path_one_byte", with_node(4, 4, {0}), 0},
    {"file_path_empty_text", with_node(4, 4, {0, 0}), 10},
    {"end_node_length_5", PathBuilder().pci(1, 0).raw({0x7F, 0xFF, 5, 0, 0}).nodes(), 0},
    {"end_node_length_3", PathBuilder().pci(1, 0).raw({0x7F, 0xFF, 3, 0}).nodes(), 0},
    {"end_instance_4", PathBuilder().pci(1, 0).end_instance().pci(2, 0).end(), 20},
    {"end_instance_5", PathBuilder().pci(1, 0).raw({0x7F, 0x01, 5, 0, 0}).pci(2, 0).end(), 0},
    {"end_type_other_subtype", PathBuilder().raw({0x7F, 0x02, 4, 0}).end(), 0},
    {"no_end_node", PathBuilder().pci(1, 0).pci(2, 0).nodes(), 0},
    {"node_past_buffer", PathBuilder().raw({1, 1, 0xFF, 0xFF, 0, 0}).nodes(), 0},
    {"end_node_cut_short", PathBuilder().pci(1, 0).raw({0x7F, 0xFF, 4}).nodes(), 0},
    {"empty_buffer", Bytes{}, 0},
    {"bytes_after_end_ignored", PathBuilder().pci(1, 0).raw({0x7F, 0xFF, 4, 0, 0xEE, 0xEE}).nodes(), 10},
};

// The rule cases share this suite name with the plain tests below, which need no parameter.
class Validity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(Validity, ValidAndSize) {
  const ValidityCase& c = GetParam();
  // An empty vector may give a null data pointer, and that would test the null rule instead. A
  // pointer to "" with limit 0 tests a real address with nothing readable behind it.
  const auto* path = c.path.empty() ? reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>("") : sim::as_path(c.path);
  // Both functions are asked about the same bytes, so they cannot drift apart on what counts as
  // valid.
  EXPECT_EQ(device_path::is_valid(path, c.path.size()), c.size != 0) << sim::hex(c.path.data(), c.path.size());
  EXPECT_EQ(device_path::size(path, c.path.size()), c.size);
}

INSTANTIATE_TEST_SUITE_P(Rules, Validity, ::testing::ValuesIn(kValidity),
                         [](const auto& info) { return std::string(info.param.name); });

// Null is a plain "no path" answer in both calls, even though no limit is given to stop a read.
TEST(Validity, NullPath) {
  EXPECT_FALSE(device_path::is_valid(nullptr));
  EXPECT_EQ(device_path::size(nullptr), 0u);
}

TEST(Validity, WithoutLimitStopsAtTheEndNode) {
  // Unbounded form, as the drivers call it on firmware-owned paths.
  const Bytes path = PathBuilder().pci_root(1).pci(2, 0).file(u"x").end();
  EXPECT_TRUE(device_path::is_valid(sim::as_path(path)));
  EXPECT_EQ(device_path::size(sim::as_path(path)), path.size());
}

TEST(Validity, LimitShorterThanThePathIsInvalid) {
  const Bytes path = PathBuilder().pci_root(1).pci(2, 0).end();
  // The path is 12 + 6 + 4 = 22 bytes, so limits 0 to 21 cut it inside each node and also exactly
  // between nodes, at 12 and 18. A cut between nodes must fail too, since the end node is then out
  // of reach.
  for (size_t limit = 0; limit < path.size(); ++limit) EXPECT_EQ(device_path::size(sim::as_path(path), limit), 0u);
  EXPECT_EQ(device_path::size(sim::as_path(path), path.size()), path.size());
}

// The running-total overflow rule needs a path near 2^64 bytes, which no address
// space holds; the node-length bound (each node inside the buffer) is what keeps
// a real walk finite, and node_past_buffer above covers it.

// ---------------------------------------------------------------------------
// Copy.

TEST_F(Pool, CopyIsAnExactPoolCopy) {
  // Three kinds of node with different lengths, 12, 6 and 20 bytes, so a copy that took a wrong
  // length would be noticed.
  const Bytes path = PathBuilder().pci_root(0).pci(0x1C, 0).fv_file(kFile).end();
  EFI_DEVICE_PATH_PROTOCOL* copy = device_path::copy(sim::as_path(path));
  ASSERT_NE(copy, nullptr);
  const sim::Pool::Block* block = p.pool.find(copy);
  ASSERT_NE(block, nullptr);
  // The block is exactly as long as the path, end node included, with no slack. The caller owns it
  // and frees it.
  EXPECT_EQ(block->size, path.size());
  EXPECT_EQ(block->type, EfiBootServicesData);
  EXPECT_EQ(std::memcmp(copy, path.data(), path.size()), 0);
  platform::free_pool(copy);
}

TEST_F(Pool, CopyOfALoneEndNode) {
  const Bytes path = PathBuilder().end();
  EFI_DEVICE_PATH_PROTOCOL* copy = device_path::copy(sim::as_path(path));
  ASSERT_NE(copy, nullptr);
  // The shortest valid path is still a path: the copy is 4 bytes, not null.
  EXPECT_EQ(p.pool.find(copy)->size, 4u);
  platform::free_pool(copy);
}

TEST_F(Pool, CopyOfNullOrInvalidAllocatesNothing) {
  const Bytes invalid = with_node(6, 1);
  EXPECT_EQ(device_path::copy(nullptr), nullptr);
  EXPECT_EQ(device_path::copy(sim::as_path(invalid)), nullptr);
  // Validity is settled before the pool is touched, so a refused path leaves nothing to clean up.
  EXPECT_EQ(p.pool.allocations(), 0u);
}

TEST_F(Pool, CopyReportsPoolFailure) {
  const Bytes path = PathBuilder().pci_root(0).end();
  // The path itself is valid, so a null result here can come only from the refused allocation.
  p.pool.fail_nth(1);
  EXPECT_EQ(device_path::copy(sim::as_path(path)), nullptr);
}

// ---------------------------------------------------------------------------
// Append node: (path or NULL, node or NULL) -> new path or NULL.

struct AppendCase {
  // The two flags are needed because an empty `path` or `node` vector cannot express a null
  // argument.
  const char* name;
  bool null_path;
  Bytes path;  // ignored when null_path
  bool null_node;
  Bytes node;  // ignored when null_node
  bool accepted;
  Bytes expected;  // when accepted
};

// A bare 20-byte node with no end node after it, the form append_node takes as its second
// argument.
Bytes fv_file_node() { return PathBuilder().fv_file(kFile).nodes(); }

const AppendCase kAppend[] = {
    {"to_volume_path", false, PathBuilder().pci_root(0).fv(kFile).end(), false, fv_file_node(), true,
     PathBuilder().pci_root(0).fv(kFile).fv_file(kFile).end()},
    {"to_null_path", true, {}, false, fv_file_node(), true, PathBuilder().fv_file(kFile).end()},
    {"to_lone_end", false, PathBuilder().end(), false, fv_file_node(), true, PathBuilder().fv_file(kFile).end()},
    {"null_node_copies",
     false,
     PathBuilder().pci_root(1).pci(3, 0).end(),
     true,
     {},
     true,
     PathBuilder().pci_root(1).pci(3, 0).end()},
    {"null_node_null_path", true, {}, true, {}, true, PathBuilder().end()},
    {"null_node_invalid_path", false, with_node(6, 1), true, {}, false, {}},
    {"media_subtype_10", false, PathBuilder().end(), false, PathBuilder().node(4, 10, {1, 2}).nodes(), false, {}},
    {"messaging_subtype_32", false, PathBuilder().pci(1, 0).end(), false, PathBuilder().node(3, 32, {7}).nodes(), true,
     PathBuilder().pci(1, 0).node(3, 32, {7}).end()},
    {"node_subtype_0", false, PathBuilder().end(), false, PathBuilder().node(1, 0).nodes(), false, {}},
    {"node_type_6", false, PathBuilder().end(), false, PathBuilder().node(6, 1).nodes(), false, {}},
    {"node_end_type", false, PathBuilder().end(), false, PathBuilder().end_instance().nodes(), false, {}},
    {"node_length_3", false, PathBuilder().end(), false, Bytes{1, 1, 3, 0}, false, {}},
    {"invalid_path", false, PathBuilder().raw({1, 1, 3, 0}).end(), false, fv_file_node(), false, {}},
    {"multi_instance_path", false, PathBuilder().pci(1, 0).end_instance().pci(2, 0).end(), false,
     PathBuilder().pci(3, 0).nodes(), true, PathBuilder().pci(1, 0).end_instance().pci(2, 0).pci(3, 0).end()},
};

// Combines the pool fixture with the parameter interface, since results are pool blocks that have
// to be looked up and freed.
class Append : public Pool, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(Append, Result) {
  const AppendCase& c = GetParam();
  const auto* path = c.null_path ? nullptr : sim::as_path(c.path);
  const auto* node = c.null_node ? nullptr : sim::as_path(c.node);
  // No limit is passed, so the path must carry its own end node, or break a rule before its bytes
  // run out.
  EFI_DEVICE_PATH_PROTOCOL* out = device_path::append_node(path, node);
  if (!c.accepted) {
    EXPECT_EQ(out, nullptr);
    return;
  }
  ASSERT_NE(out, nullptr);
  // Checked before the contents, so the comparison below never reads beyond the block.
  ASSERT_EQ(p.pool.find(out)->size, c.expected.size());
  // Compared as hex text so that a failure prints both paths in readable form.
  EXPECT_EQ(sim::hex(out, c.expected.size()), sim::hex(c.expected.data(), c.expected.size()));
  EXPECT_EQ(device_path::size(out), c.expected.size());
  platform::free_pool(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Append, ::testing::ValuesIn(kAppend),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pool, AppendReportsPoolFailure) {
  const Bytes path = PathBuilder().pci_root(0).end();
  const Bytes node = fv_file_node();
  p.pool.fail_nth(1);
  EXPECT_EQ(device_path::append_node(sim::as_path(path), sim::as_path(node)), nullptr);
  // Armed again for the second form: with a null node the call makes a copy, which needs an
  // allocation of its own.
  p.pool.fail_nth(1);
  EXPECT_EQ(device_path::append_node(sim::as_path(path), nullptr), nullptr);
}

TEST_F(Pool, AppendReadsOnlyTheNodesOwnLength) {
  // A node followed by unrelated bytes: only its length's worth is taken.
  const Bytes node = {4, 6, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE};
  const Bytes path = PathBuilder().end();
  EFI_DEVICE_PATH_PROTOCOL* out = device_path::append_node(sim::as_path(path), sim::as_path(node));
  ASSERT_NE(out, nullptr);
  // The node's length field says 20, so the two EE bytes stay behind and the result is 20 + 4 =
  // 24.
  EXPECT_EQ(device_path::size(out), 24u);
  platform::free_pool(out);
}

// ---------------------------------------------------------------------------
// Walker.

std::vector<std::string> walk(const Bytes& bytes, size_t limit, bool* reached_end) {
  // An empty vector is turned into a null path here, so callers can test null together with a
  // non-zero limit.
  device_path::Walker walker(bytes.empty() ? nullptr : sim::as_path(bytes), limit);
  std::vector<std::string> nodes;
  // Each step is recorded as "type/subtype" in decimal; whether the end node was reached is asked
  // only after the loop has stopped.
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  while (walker.next(&node)) nodes.push_back(std::to_string(node->Type) + "/" + std::to_string(node->SubType));
  *reached_end = walker.reached_end();
  return nodes;
}

TEST(Walker, YieldsEveryNodeAndTheEndNode) {
  const Bytes path = PathBuilder().pci_root(0).pci(1, 0).end_instance().pci(2, 0).end();
  bool end = false;
  // The end-of-instance node 127/1 is yielded and does not stop the walk. Only 127/255 does, and
  // it is yielded as well before the walk ends.
  EXPECT_EQ(walk(path, path.size(), &end), (std::vector<std::string>{"2/1", "1/1", "127/1", "1/1", "127/255"}));
  EXPECT_TRUE(end);
}

TEST(Walker, StopsAtShortNodeBufferEndOrOversizedNode) {
  // Starts as true so that the first check proves the walk really reports false.
  bool end = true;
  // A length of 2 is less than the 4-byte header. The good node before it is still yielded,
  // because the walker judges nodes one at a time and not the path as a whole.
  const Bytes short_node = PathBuilder().pci(1, 0).raw({1, 1, 2, 0}).end();
  EXPECT_EQ(walk(short_node, short_node.size(), &end), std::vector<std::string>{"1/1"});
  EXPECT_FALSE(end);

  // The bytes run out exactly after a complete node: both nodes are yielded, yet the end counts as
  // not reached.
  const Bytes no_end = PathBuilder().pci(1, 0).pci(2, 0).nodes();
  EXPECT_EQ(walk(no_end, no_end.size(), &end).size(), 2u);
  EXPECT_FALSE(end);

  // The node claims 40 bytes where 6 remain, so it is held back instead of being handed out with a
  // body that is not there.
  const Bytes oversized = PathBuilder().pci(1, 0).raw({1, 1, 40, 0, 0, 0}).nodes();
  EXPECT_EQ(walk(oversized, oversized.size(), &end).size(), 1u);
  EXPECT_FALSE(end);

  // The start of an end node, but one byte short of a node header, so its type must not be acted
  // on.
  const Bytes three_bytes = {0x7F, 0xFF, 4};
  EXPECT_TRUE(walk(three_bytes, three_bytes.size(), &end).empty());
  EXPECT_FALSE(end);

  EXPECT_TRUE(walk({}, 100, &end).empty());  // NULL path
  EXPECT_FALSE(end);
}

TEST(Walker, StopsAfterTheEndNode) {
  // The limit covers all 20 bytes and a well-formed node follows the first end node, so it is the
  // end node that stops the walk, not the buffer.
  const Bytes path = PathBuilder().pci(1, 0).raw({0x7F, 0xFF, 4, 0}).pci(2, 0).end();
  bool end = false;
  EXPECT_EQ(walk(path, path.size(), &end).size(), 2u);
  EXPECT_TRUE(end);
}

}  // namespace
