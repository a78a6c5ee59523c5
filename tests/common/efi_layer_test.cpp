// The thin typed layer: variable reads, owned pool memory and handle buffers,
// the byte view, and protocol lookups by type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/efi/byte_view.h"
#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/efi/variable.h"
#include "common/uefi/graphics_output.h"
#include "common/uefi/usb_io.h"
#include "tests/common/pool_fixture.h"

namespace {

constexpr EFI_GUID kVendor = {0x5EC0F1A1, 0x0001, 0x4A11, {0x8B, 0x1D, 0, 0, 0, 0, 0, 0x11}};

// A GetVariable that answers from a script, for the answers a sound store never
// gives (a second read reporting more bytes than the first).
struct ScriptedAnswer {
  EFI_STATUS status;
  UINTN size;  // written to *DataSize
  UINT8 fill;  // written into the buffer, at most its given size
};
// The script and its position are globals because GetVariable is a plain function pointer with no
// context argument. Load them through use_script, which also rewinds next_answer; otherwise a test
// would start in the middle of the last script.
std::vector<ScriptedAnswer> script;
size_t next_answer = 0;

// Name and GUID are ignored, so answers are used up strictly in call order. A call beyond the end
// of the script gets EFI_NOT_FOUND, which makes an unexpected extra read show up as a different
// status.
EFI_STATUS EFIAPI scripted_get_variable(const CHAR16*, const EFI_GUID*, UINT32* attributes, UINTN* size, void* data) {
  const ScriptedAnswer a = next_answer < script.size() ? script[next_answer++] : ScriptedAnswer{EFI_NOT_FOUND, 0, 0};
  // *size still holds the caller's capacity here, so this has to run before it is overwritten
  // below. With a capacity of 8 and an answer of 64, 8 bytes are filled but 64 are reported.
  if (data != nullptr && !EFI_ERROR(a.status)) std::memset(data, a.fill, *size < a.size ? *size : a.size);
  if (attributes != nullptr) *attributes = 7;
  *size = a.size;
  return a.status;
}

// Adds the runtime services and a variable store to the pool fixture. The inherited TearDown still
// runs, so each test here also fails if it leaves a pool block behind.
struct LayerTest : common_test::PoolFixture {
  // The override hides the base version, so the base has to be called by hand; without it
  // platform::firmware would not get the boot services of this test's platform.
  void SetUp() override {
    PoolFixture::SetUp();
    platform::firmware.runtime_services = p.runtime_services();
  }
  void use_script(std::vector<ScriptedAnswer> answers) {
    script = std::move(answers);
    next_answer = 0;
    // From here on reads in this test are answered by the script, and what put() stored is no
    // longer seen through GetVariable.
    p.runtime_services()->GetVariable = scripted_get_variable;
  }
  void put(const char16_t* name, std::vector<uint8_t> data, uint32_t attributes = 7) {
    p.variables.put(name, kVendor, attributes, std::move(data));
  }
};

// --- the two-call read -------------------------------------------------------

TEST_F(LayerTest, ReadVariableReturnsTheWholeVariableInAnOwnedBuffer) {
  put(u"Some", {1, 2, 3, 4, 5});
  {
    // The inner scope ends the owner's life before the pool is counted below.
    efi::VariableData v;
    UINT32 attributes = 0;
    ASSERT_EQ(efi::read_variable(u"Some", kVendor, &v, &attributes), EFI_SUCCESS);
    ASSERT_EQ(v.size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(v.data.get(), v.data.get() + v.size), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(attributes, 7u);
    EXPECT_TRUE(p.pool.owns(v.data.get()));
  }
  EXPECT_EQ(p.pool.outstanding(), 0u) << "the buffer is freed with its owner";
}

TEST_F(LayerTest, ReadVariableFailuresLeaveNoBuffer) {
  struct Case {
    const char* what;
    std::vector<ScriptedAnswer> answers;
    unsigned fail_allocation;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"missing", {{EFI_NOT_FOUND, 0, 0}}, 0, EFI_NOT_FOUND},
      {"first answer other than too-small passes through", {{EFI_DEVICE_ERROR, 0, 0}}, 0, EFI_DEVICE_ERROR},
      {"a first answer of success is not a read", {{EFI_SUCCESS, 0, 0}}, 0, EFI_SUCCESS},
      {"allocation fails", {{EFI_BUFFER_TOO_SMALL, 8, 0}}, 1, EFI_OUT_OF_RESOURCES},
      {"second read fails", {{EFI_BUFFER_TOO_SMALL, 8, 0}, {EFI_SECURITY_VIOLATION, 8, 0}}, 0, EFI_SECURITY_VIOLATION},
      {"variable grew between the reads",
       {{EFI_BUFFER_TOO_SMALL, 8, 0}, {EFI_BUFFER_TOO_SMALL, 64, 0}},
       0,
       EFI_BUFFER_TOO_SMALL},
      {"second read reports more bytes than the buffer holds",
       {{EFI_BUFFER_TOO_SMALL, 8, 0}, {EFI_SUCCESS, 64, 0xAB}},
       0,
       EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_script(c.answers);
    if (c.fail_allocation != 0) p.pool.fail_nth(c.fail_allocation);
    efi::VariableData v;
    EXPECT_EQ(efi::read_variable(u"Some", kVendor, &v), c.expected);
    EXPECT_FALSE(v.data);
    EXPECT_EQ(v.size, 0u);
    EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
    p.pool.fail_nth(0);
  }
}

TEST_F(LayerTest, ReadVariableAcceptsASecondReadThatReportsFewerBytes) {
  // The buffer is allocated for 8 bytes but only 3 arrive. The size must follow the second answer:
  // index 2 is the last byte read, and index 3 lies inside the allocation yet outside the view.
  use_script({{EFI_BUFFER_TOO_SMALL, 8, 0}, {EFI_SUCCESS, 3, 0x5A}});
  efi::VariableData v;
  ASSERT_EQ(efi::read_variable(u"Some", kVendor, &v), EFI_SUCCESS);
  EXPECT_EQ(v.size, 3u);
  EXPECT_EQ(v.view().u8_or_zero(2), 0x5A);
  EXPECT_EQ(v.view().u8_or_zero(3), 0) << "the view ends at the bytes read";
}

TEST_F(LayerTest, ReadVariableReplacesAnEarlierBuffer) {
  put(u"Some", {1});
  efi::VariableData v;
  ASSERT_EQ(efi::read_variable(u"Some", kVendor, &v), EFI_SUCCESS);
  // The failed read must drop the buffer from the first one, or the caller could mistake the old
  // contents for the new variable. The pool is already empty while v is in scope.
  EXPECT_EQ(efi::read_variable(u"Other", kVendor, &v), EFI_NOT_FOUND);
  EXPECT_FALSE(v.data);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

// --- one read into a given buffer, and fixed-size reads ---------------------

TEST_F(LayerTest, ReadVariableIntoABuffer) {
  put(u"Short", {9, 8, 7});
  put(u"Long", std::vector<uint8_t>(20, 1));
  UINT8 buffer[8] = {};
  // A value no read here can produce, so a size that was never written would be noticed.
  UINTN size = 99;
  EXPECT_EQ(efi::read_variable_into(u"Short", kVendor, buffer, sizeof buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(buffer[2], 7);
  // The size becomes 0 on failure, not the 20 bytes the variable needs, so this call cannot be
  // used to find out how large a buffer to allocate.
  EXPECT_EQ(efi::read_variable_into(u"Long", kVendor, buffer, sizeof buffer, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(efi::read_variable_into(u"Absent", kVendor, buffer, sizeof buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(size, 0u);

  // Success with 64 bytes reported for an 8-byte buffer cannot be true; it is turned into an error
  // so that no caller walks 64 bytes of it.
  use_script({{EFI_SUCCESS, 64, 0xAB}});
  EXPECT_EQ(efi::read_variable_into(u"Lying", kVendor, buffer, sizeof buffer, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 0u);
}

TEST_F(LayerTest, FixedSizeReadsNeedExactlyTheirSize) {
  put(u"One", {0x5A});
  put(u"Four", {1, 2, 3, 4});
  // Attributes of 6 differ from the default of 7, so the value checked below must come from this
  // variable.
  put(u"Eight", {1, 2, 3, 4, 5, 6, 7, 8}, 6);
  UINT8 u8 = 0xEE;
  UINT32 u32 = 0xEEEEEEEE;
  UINT64 u64 = 0;
  UINT32 attributes = 0;
  EXPECT_EQ(efi::read_fixed_variable(u"One", kVendor, &u8), EFI_SUCCESS);
  EXPECT_EQ(u8, 0x5A);
  EXPECT_EQ(efi::read_fixed_variable(u"Four", kVendor, &u32), EFI_SUCCESS);
  // The bytes are taken in little-endian order: 1, 2, 3, 4 become 0x04030201.
  EXPECT_EQ(u32, 0x04030201u);
  EXPECT_EQ(efi::read_fixed_variable(u"Eight", kVendor, &u64, &attributes), EFI_SUCCESS);
  EXPECT_EQ(u64, 0x0807060504030201ull);
  EXPECT_EQ(attributes, 6u);

  // The earlier reads changed both values, so the markers are set again before the failures are
  // tried.
  u8 = 0xEE;
  u32 = 0xEEEEEEEE;
  EXPECT_EQ(efi::read_fixed_variable(u"Four", kVendor, &u8), EFI_BUFFER_TOO_SMALL) << "larger";
  // One byte fits into four, so the size has to be compared as well. Had the byte gone straight
  // into the caller's value, u32 would now be 0xEEEEEE5A.
  EXPECT_EQ(efi::read_fixed_variable(u"One", kVendor, &u32), EFI_BAD_BUFFER_SIZE) << "smaller";
  EXPECT_EQ(efi::read_fixed_variable(u"Absent", kVendor, &u32), EFI_NOT_FOUND);
  EXPECT_EQ(u8, 0xEE) << "a failed read leaves the value as it was";
  EXPECT_EQ(u32, 0xEEEEEEEEu);

  use_script({{EFI_SUCCESS, 64, 0xAB}});
  EXPECT_EQ(efi::read_fixed_variable(u"Lying", kVendor, &u64), EFI_DEVICE_ERROR);
  // Still the value from the good read. The scripted answer fills the whole buffer it is given
  // with 0xAB, so that buffer must not be the caller's variable, or the old value must be kept.
  EXPECT_EQ(u64, 0x0807060504030201ull);
}

TEST_F(LayerTest, DeleteVariable) {
  put(u"Some", {1});
  EXPECT_EQ(efi::delete_variable(u"Some", kVendor), EFI_SUCCESS);
  EXPECT_FALSE(p.variables.contains(u"Some", kVendor));
}

// --- owned pool memory and handle buffers ------------------------------------

TEST_F(LayerTest, PoolPtrFreesOnScopeExitUnlessReleased) {
  // Declared outside the scope so that the released block can be followed after both owners are
  // gone.
  UINT8* kept = nullptr;
  {
    auto a = efi::PoolPtr<UINT8>::allocate(16);
    auto b = efi::PoolPtr<UINT8>::allocate_zero(4);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b.get()[3], 0);
    EXPECT_EQ(p.pool.outstanding(), 2u);
    // release() gives up ownership without freeing: b's block goes at the end of the scope, while
    // this one stays and must be freed by someone else.
    kept = a.release();
    EXPECT_FALSE(a);
  }
  EXPECT_EQ(p.pool.outstanding(), 1u);
  EXPECT_TRUE(p.pool.owns(kept));
  {
    // Takes the raw block back into ownership; otherwise it would still be outstanding at
    // TearDown.
    efi::PoolPtr<UINT8> owner(kept);
    // The cast picks the move constructor, as std::move would. The source has to end up empty, or
    // both destructors would free the same block.
    efi::PoolPtr<UINT8> moved(static_cast<efi::PoolPtr<UINT8>&&>(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), kept);
    // Frees at once, so the count is 0 before the scope ends, and the destructors must then free
    // nothing more.
    moved.reset();
    EXPECT_EQ(p.pool.outstanding(), 0u);
  }
  p.pool.fail_nth(1);
  // A failed allocation shows only as an empty pointer, so callers have to test it before use.
  EXPECT_FALSE(efi::PoolPtr<UINT8>::allocate(1));
}

TEST_F(LayerTest, HandleBufferListsTheHandlesAndFreesItself) {
  // Installing on a null handle creates a new one and stores it here, which gives two distinct
  // handles.
  EFI_HANDLE first = nullptr;
  EFI_HANDLE second = nullptr;
  static EFI_GRAPHICS_OUTPUT_PROTOCOL graphics_a = {};
  static EFI_GRAPHICS_OUTPUT_PROTOCOL graphics_b = {};
  ASSERT_EQ(p.protocols.install(&first, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics_a), EFI_SUCCESS);
  ASSERT_EQ(p.protocols.install(&second, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics_b), EFI_SUCCESS);
  // A baseline taken after the installs, so the checks below count only the block that the handle
  // buffer holds.
  const size_t before = p.pool.outstanding();
  {
    efi::HandleBuffer handles;
    ASSERT_EQ(handles.locate<EFI_GRAPHICS_OUTPUT_PROTOCOL>(), EFI_SUCCESS);
    ASSERT_EQ(handles.count(), 2u);
    EXPECT_EQ(handles[0], first);
    EXPECT_EQ(handles[1], second);
    std::vector<EFI_HANDLE> seen(handles.begin(), handles.end());
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(p.pool.outstanding(), before + 1);
    // No handle carries this protocol. The failed lookup must also empty the list, so that a loop
    // over it runs zero times instead of visiting stale handles.
    EXPECT_NE(handles.locate<EFI_USB_IO_PROTOCOL>(), EFI_SUCCESS);
    EXPECT_EQ(handles.count(), 0u);
    EXPECT_EQ(handles.begin(), handles.end());
    EXPECT_EQ(p.pool.outstanding(), before) << "a new locate frees the old buffer";
    // Looks up by GUID value instead of by type, and fills the buffer again so that the scope's
    // end has a block to free.
    ASSERT_EQ(handles.locate(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), EFI_SUCCESS);
  }
  EXPECT_EQ(p.pool.outstanding(), before);
  ASSERT_EQ(p.protocols.uninstall(first, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics_a), EFI_SUCCESS);
  ASSERT_EQ(p.protocols.uninstall(second, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics_b), EFI_SUCCESS);
}

// --- protocol lookups by type ---------------------------------------------------

TEST_F(LayerTest, ProtocolLookupsUseTheTypesGuid) {
  static EFI_GRAPHICS_OUTPUT_PROTOCOL graphics = {};
  EFI_HANDLE handle = nullptr;
  EFI_HANDLE marked = nullptr;
  EXPECT_EQ(efi::locate<EFI_GRAPHICS_OUTPUT_PROTOCOL>(), nullptr);
  // Starts non-null to show that a failed lookup clears the output instead of leaving the old
  // pointer.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* found = &graphics;
  EXPECT_EQ(efi::locate(&found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  ASSERT_EQ(p.protocols.install(&handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics), EFI_SUCCESS);
  // Installs the protocol with no interface, so its presence on the handle is the only information
  // it carries.
  ASSERT_EQ(p.protocols.install(&marked, EFI_USB_IO_PROTOCOL_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(efi::locate<EFI_GRAPHICS_OUTPUT_PROTOCOL>(), &graphics);
  EXPECT_EQ(efi::locate(&found), EFI_SUCCESS);
  EXPECT_EQ(found, &graphics);
  EXPECT_EQ(efi::protocol_of<EFI_GRAPHICS_OUTPUT_PROTOCOL>(handle), &graphics);
  EXPECT_EQ(efi::protocol_of<EFI_GRAPHICS_OUTPUT_PROTOCOL>(marked), nullptr);
  // carries() has to ask whether the GUID is present; a test of the interface pointer would give
  // the wrong answer here.
  EXPECT_TRUE(efi::carries<EFI_USB_IO_PROTOCOL>(marked)) << "a marker protocol with a NULL interface";
  EXPECT_FALSE(efi::carries<EFI_USB_IO_PROTOCOL>(handle));
  ASSERT_EQ(p.protocols.uninstall(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &graphics), EFI_SUCCESS);
  ASSERT_EQ(p.protocols.uninstall(marked, EFI_USB_IO_PROTOCOL_GUID, nullptr), EFI_SUCCESS);
}

// --- the byte view -----------------------------------------------------------------

TEST(ByteView, CheckedReadsStayInsideTheData) {
  const UINT8 data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const efi::ByteView view(data, sizeof data);
  struct Case {
    UINTN offset;
    unsigned width;
    bool inside;
    UINT64 value;
  };
  const Case cases[] = {
      {0, 1, true, 0x01},
      {8, 1, true, 0x09},
      {9, 1, false, 0},
      {7, 2, true, 0x0908},
      {8, 2, false, 0},
      {5, 4, true, 0x09080706},
      {6, 4, false, 0},
      {1, 8, true, 0x0908070605040302},
      {2, 8, false, 0},
      {~UINTN{0}, 1, false, 0},
      {~UINTN{0} - 1, 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width);
    UINT8 u8 = 0xEE;
    UINT16 u16 = 0xEEEE;
    UINT32 u32 = 0xEEEEEEEE;
    UINT64 u64 = 0xEEEEEEEEEEEEEEEE;
    bool inside = false;
    UINT64 got = 0;
    UINT64 or_zero = 0;
    switch (c.width) {
      case 1:
        inside = view.read_u8(c.offset, &u8);
        got = u8;
        or_zero = view.u8_or_zero(c.offset);
        break;
      case 2:
        inside = view.read_u16(c.offset, &u16);
        got = u16;
        or_zero = view.u16_or_zero(c.offset);
        break;
      case 4:
        inside = view.read_u32(c.offset, &u32);
        got = u32;
        or_zero = view.u32_or_zero(c.offset);
        break;
      default:
        inside = view.read_u64(c.offset, &u64);
        got = u64;
        or_zero = view.u64_or_zero(c.offset);
        break;
    }
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(or_zero, c.value);
    if (c.inside) {
      EXPECT_EQ(got, c.value);
    } else {
      EXPECT_EQ(got, c.width == 1   ? 0xEEu
                     : c.width == 2 ? 0xEEEEu
                     : c.width == 4 ? 0xEEEEEEEEu
                                    : 0xEEEEEEEEEEEEEEEEu)
          << "a failed read leaves the output untouched";
    }
  }
}

TEST(ByteView, GuidsWindowsAndEmptyViews) {
  UINT8 data[20] = {};
  // Each byte equals its own offset, so a value read back tells where it came from.
  for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<UINT8>(i);
  const efi::ByteView view(data, sizeof data);
  EFI_GUID g = {};
  // The GUID covers bytes 4 to 19: Data1 is made of 4, 5, 6, 7 in little-endian order, and the
  // last byte of Data4 is 19. Starting at 5 would need a byte 20, which does not exist.
  ASSERT_TRUE(view.read_guid(4, &g));
  EXPECT_EQ(g.Data1, 0x07060504u);
  EXPECT_EQ(g.Data4[7], 19);
  EXPECT_FALSE(view.read_guid(5, &g));

  EXPECT_EQ(view.from(18).size(), 2u);
  EXPECT_EQ(view.from(18).u8_or_zero(1), 19);
  EXPECT_TRUE(view.from(20).empty());
  // An offset far past the end gives an empty view; a plain size minus offset would wrap to a
  // small positive size.
  EXPECT_TRUE(view.from(~UINTN{0}).empty());
  EXPECT_EQ(view.window(16, 100).size(), 4u) << "clipped to the view";
  // The window holds bytes 2, 3 and 4. Its index 3 reads as 0 although the parent view has a byte
  // there, so a window does not let reads through to its parent.
  EXPECT_EQ(view.window(2, 3).u8_or_zero(2), 4);
  EXPECT_EQ(view.window(2, 3).u8_or_zero(3), 0);
  EXPECT_TRUE(view.fits(0, 20));
  EXPECT_FALSE(view.fits(1, 20));
  // The sum wraps to 1, so the check must not rest on offset + length alone.
  EXPECT_FALSE(view.fits(~UINTN{0}, 2));

  const efi::ByteView none(nullptr, 100);
  EXPECT_TRUE(none.empty()) << "a null view holds no bytes, whatever size it was given";
  EXPECT_EQ(none.u32_or_zero(0), 0u);
  UINT8 b = 0;
  EXPECT_FALSE(none.read_u8(0, &b));
}

}  // namespace
