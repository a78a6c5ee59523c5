// Numbering, the order variables, deletion and loading of SysPrep options.
#include <gtest/gtest.h>

#include <optional>

#include "launch/option_variables.h"
#include "tests/launch/fixture.h"
#include "tests/overstated_variable.h"

namespace launch_test {
namespace {

class OptionVariables : public LaunchTest {};

struct FreeNumberCase {
  const char* name;
  uint32_t type;
  std::vector<uint16_t> order;
  std::optional<uint16_t> boot_next;
  UINTN expected;
};

TEST_F(OptionVariables, LowestFreeNumber) {
  const FreeNumberCase cases[] = {
      {"no order", launch::kSysPrepOption, {}, std::nullopt, 0},
      {"gap", launch::kSysPrepOption, {0, 1, 3}, std::nullopt, 2},
      {"unsorted", launch::kSysPrepOption, {4, 0, 2, 1}, std::nullopt, 3},
      {"boot next taken", launch::kBootOption, {0, 1}, 2, 3},
      {"boot next ignored for sysprep", launch::kSysPrepOption, {0, 1}, 2, 2},
      {"driver order", launch::kDriverOption, {0}, std::nullopt, 1},
  };
  for (const FreeNumberCase& c : cases) {
    for (const char16_t* v : {u"SysPrepOrder", u"BootOrder", u"DriverOrder", u"BootNext"})
      p.variables.erase(v, EFI_GLOBAL_VARIABLE);
    std::vector<uint8_t> bytes;
    for (uint16_t n : c.order) sim::append_u16(bytes, n);
    if (!bytes.empty()) p.variables.put(launch::order_variable_name(c.type), EFI_GLOBAL_VARIABLE, 7, bytes);
    if (c.boot_next) p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, order_bytes({*c.boot_next}));
    UINTN number = 0xDEAD;
    ASSERT_EQ(launch::find_free_number(c.type, &number), EFI_SUCCESS) << c.name;
    EXPECT_EQ(number, c.expected) << c.name;
  }
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(OptionVariables, UnlistedOptionVariablesDoNotCountAsTaken) {
  put_option(0, u"Stray");
  UINTN number = 9;
  ASSERT_EQ(launch::find_free_number(launch::kSysPrepOption, &number), EFI_SUCCESS);
  EXPECT_EQ(number, 0u);
}

TEST_F(OptionVariables, AllNumbersTaken) {
  std::vector<uint8_t> all;
  for (uint32_t n = 0; n <= 0xFFFF; ++n) sim::append_u16(all, static_cast<uint16_t>(n));
  p.variables.put(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, 7, all);
  UINTN number = 0;
  EXPECT_EQ(launch::find_free_number(launch::kSysPrepOption, &number), EFI_OUT_OF_RESOURCES);
  // One left, and it is "BootNext".
  all.resize(all.size() - 2);
  p.variables.put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, all);
  p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, order_bytes({0xFFFF}));
  EXPECT_EQ(launch::find_free_number(launch::kBootOption, &number), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(OptionVariables, InsertGoesToTheHeadAndRefusesDuplicates) {
  put_order({0, 1, 3});
  ASSERT_EQ(launch::insert_into_order(u"SysPrepOrder", 2), EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 0, 1, 3}));
  EXPECT_EQ(p.variables.find(u"SysPrepOrder", EFI_GLOBAL_VARIABLE)->attributes, 7u);
  EXPECT_EQ(launch::insert_into_order(u"SysPrepOrder", 1), EFI_ALREADY_STARTED);
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 0, 1, 3}));
  ASSERT_EQ(launch::insert_into_order(u"DriverOrder", 7), EFI_SUCCESS);
  EXPECT_EQ(order(u"DriverOrder"), (std::vector<uint16_t>{7}));
}

TEST_F(OptionVariables, InsertWithoutMemoryKeepsTheOrder) {
  put_order({0, 1});
  for (unsigned n = 1; n <= 2; ++n) {  // the order copy, the new order
    p.pool.fail_nth(n);
    EXPECT_EQ(launch::insert_into_order(u"SysPrepOrder", 5), EFI_OUT_OF_RESOURCES) << n;
    EXPECT_EQ(order(), (std::vector<uint16_t>{0, 1})) << n;
  }
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(OptionVariables, AnUnreadableOrderIsNotOverwritten) {
  put_order({0, 1});
  p.variables.fail_get(u"SysPrepOrder", EFI_DEVICE_ERROR);
  EXPECT_EQ(launch::insert_into_order(u"SysPrepOrder", 5), EFI_DEVICE_ERROR);
  p.variables.fail_get(u"SysPrepOrder", EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<uint16_t>{0, 1}));
}

TEST_F(OptionVariables, DeleteRemovesTheFirstOccurrenceAndTheVariable) {
  put_order({4, 2, 4, 7});
  put_option(4, u"Four");
  ASSERT_EQ(launch::delete_option(4, launch::kSysPrepOption), EFI_SUCCESS);
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 4, 7}));
  EXPECT_FALSE(has_option(4));
  // Not listed: the order is not written; the missing variable is the result.
  p.calls.clear();
  EXPECT_EQ(launch::delete_option(9, launch::kSysPrepOption), EFI_NOT_FOUND);
  EXPECT_EQ(p.calls.count("SetVariable", "SysPrepOrder 8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), 0u);
  EXPECT_EQ(launch::delete_option(0x10000, launch::kSysPrepOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(OptionVariables, DeletingTheOnlyEntryDeletesTheOrder) {
  put_order({3});
  put_option(3, u"Three");
  ASSERT_EQ(launch::delete_option(3, launch::kSysPrepOption), EFI_SUCCESS);
  EXPECT_FALSE(has_order());
  EXPECT_FALSE(has_option(3));
}

TEST_F(OptionVariables, DeleteWithoutMemoryForTheOrderDeletesNothing) {
  put_order({3, 4});
  put_option(3, u"Three");
  p.pool.fail_nth(1);
  EXPECT_EQ(launch::delete_option(3, launch::kSysPrepOption), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(order(), (std::vector<uint16_t>{3, 4}));
  EXPECT_TRUE(has_option(3));
}

TEST_F(OptionVariables, AddNumbersListsAndWrites) {
  put_order({0, 1, 3});
  const auto path = some_disk_path();
  launch::LoadOption option;
  ASSERT_EQ(launch::init_option(&option, launch::kNoOptionNumber, launch::kSysPrepOption, 1, u"New", sim::as_path(path),
                                nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(launch::add_option_variable(&option), EFI_SUCCESS);
  EXPECT_EQ(option.OptionNumber, 2u);
  EXPECT_EQ(order(), (std::vector<uint16_t>{2, 0, 1, 3}));
  EXPECT_TRUE(has_option(2));
  // Numbered already: listed again is refused.
  EXPECT_EQ(launch::add_option_variable(&option), EFI_ALREADY_STARTED);
  option.OptionType = launch::kPlatformRecoveryOption;
  EXPECT_EQ(launch::add_option_variable(&option), EFI_INVALID_PARAMETER);
  option.OptionType = launch::kSysPrepOption;
  option.OptionNumber = 0x10001;
  EXPECT_EQ(launch::add_option_variable(&option), EFI_INVALID_PARAMETER);
  launch::release_option(&option);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(OptionVariables, AFailedWriteTakesTheNumberOutAgain) {
  put_order({0});
  p.variables.fail_set(u"SysPrep0001", EFI_WRITE_PROTECTED);
  const auto path = some_disk_path();
  launch::LoadOption option;
  ASSERT_EQ(launch::init_option(&option, launch::kNoOptionNumber, launch::kSysPrepOption, 1, u"New", sim::as_path(path),
                                nullptr, 0),
            EFI_SUCCESS);
  EXPECT_EQ(launch::add_option_variable(&option), EFI_WRITE_PROTECTED);
  EXPECT_EQ(order(), (std::vector<uint16_t>{0}));
  launch::release_option(&option);
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

class LoadSysPrepOptions : public LaunchTest {
 protected:
  launch::LoadedOptions load() {
    launch::LoadedOptions loaded{};
    EXPECT_EQ(launch::load_sysprep_options(&loaded), EFI_SUCCESS);
    return loaded;
  }
  std::vector<UINTN> numbers(const launch::LoadedOptions& loaded) {
    std::vector<UINTN> out;
    for (UINTN i = 0; i < loaded.count; ++i) out.push_back(loaded.options[i].OptionNumber);
    return out;
  }
};

TEST_F(LoadSysPrepOptions, InOrderOrder) {
  put_order({2, 0, 1});
  put_option(0, u"Zero");
  put_option(1, u"One");
  put_option(2, u"Two");
  launch::LoadedOptions loaded = load();
  EXPECT_EQ(numbers(loaded), (std::vector<UINTN>{2, 0, 1}));
  EXPECT_EQ(std::u16string(loaded.options[0].Description), u"Two");
  launch::release_options(loaded.options, loaded.count);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(LoadSysPrepOptions, NoOrderMeansNoOptions) {
  put_option(0, u"Zero");
  launch::LoadedOptions loaded = load();
  EXPECT_EQ(loaded.options, nullptr);
  EXPECT_EQ(loaded.count, 0u);
  p.variables.fail_get(u"SysPrepOrder", EFI_DEVICE_ERROR);
  loaded = load();
  EXPECT_EQ(loaded.count, 0u);
}

TEST_F(LoadSysPrepOptions, RemovesEntriesThatDoNotParseOrValidate) {
  put_order({1, 5, 2, 3, 4});
  put_option(1, u"One");
  // 5: listed, no variable.
  put_option(2, u"Two");
  std::vector<uint8_t> no_path = load_option_bytes(1, u"Three", some_disk_path());
  no_path[4] = no_path[5] = 0;
  p.variables.put(u"SysPrep0003", EFI_GLOBAL_VARIABLE, 7, no_path);
  p.variables.put(u"SysPrep0004", EFI_GLOBAL_VARIABLE, 7, {1, 0, 0, 0, 4, 0, 'F', 0, 'o', 0});  // no terminator
  launch::LoadedOptions loaded = load();
  EXPECT_EQ(numbers(loaded), (std::vector<UINTN>{1, 2}));
  EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(has_option(3));
  EXPECT_FALSE(has_option(4));
  EXPECT_TRUE(has_option(2));
  launch::release_options(loaded.options, loaded.count);
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(LoadSysPrepOptions, AllBrokenLeavesNoOrder) {
  put_order({7});
  launch::LoadedOptions loaded = load();
  EXPECT_EQ(loaded.count, 0u);
  EXPECT_EQ(loaded.options, nullptr);
  EXPECT_FALSE(has_order());
  EXPECT_EQ(p.pool.outstanding(), 0u);
}

TEST_F(LoadSysPrepOptions, RunningOutOfMemoryDeletesNoGoodOption) {
  put_order({0, 1});
  put_option(0, u"Zero", some_disk_path());
  put_option(1, u"One", some_disk_path());
  for (unsigned n = 1;; ++n) {
    p.pool.fail_nth(n);
    launch::LoadedOptions loaded{};
    const EFI_STATUS s = launch::load_sysprep_options(&loaded);
    p.pool.fail_nth(0);
    EXPECT_TRUE(has_option(0) && has_option(1)) << n;
    EXPECT_EQ(order(), (std::vector<uint16_t>{0, 1})) << n;
    if (s == EFI_SUCCESS) {
      // The failure fell on the shrinking copy, or past the end.
      EXPECT_EQ(loaded.count, 2u);
      launch::release_options(loaded.options, loaded.count);
      EXPECT_EQ(p.pool.outstanding(), 0u);
      if (n > 12) break;
      continue;
    }
    EXPECT_EQ(s, EFI_OUT_OF_RESOURCES) << n;
    EXPECT_EQ(loaded.options, nullptr);
    EXPECT_EQ(p.pool.outstanding(), 0u) << n << ": " << p.pool.report();
  }
  expect_clean_frees();
}

// Only a missing variable, a bad name or invalid content removes an entry: an
// option that cannot be read now (another tool's, behind a store fault) keeps
// its variable and its place in the order, and is not handed out. A read that
// overstates its size is such a fault, and nothing is read past the buffer.
TEST_F(LoadSysPrepOptions, AnOptionThatCannotBeReadKeepsItsVariableAndOrderEntry) {
  struct Fault {
    const char* what;
    EFI_STATUS status;  // what GetVariable answers; EFI_SUCCESS: with an overstated size
  };
  const Fault faults[] = {{"device error", EFI_DEVICE_ERROR},
                          {"security violation", EFI_SECURITY_VIOLATION},
                          {"invalid parameter from the store", EFI_INVALID_PARAMETER},
                          {"unsupported", EFI_UNSUPPORTED},
                          {"not ready", EFI_NOT_READY},
                          {"grown between the reads", EFI_BUFFER_TOO_SMALL},
                          {"overstated size", EFI_SUCCESS}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    put_order({1, 2, 3});
    put_option(1, u"One");
    put_option(2, u"Another tool's");
    put_option(3, u"Three");
    std::optional<test_support::OverstatedVariable> overstated;
    if (fault.status == EFI_SUCCESS) {
      overstated.emplace(p, u"SysPrep0002");
    } else {
      p.variables.fail_get(u"SysPrep0002", fault.status);
    }
    launch::LoadedOptions loaded = load();
    if (overstated) EXPECT_EQ(overstated->overstated(), 1u);
    overstated.reset();
    p.variables.fail_get(u"SysPrep0002", EFI_SUCCESS);
    EXPECT_EQ(numbers(loaded), (std::vector<UINTN>{1, 3}));
    EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_TRUE(has_option(2));
    launch::release_options(loaded.options, loaded.count);
    EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
  }
}

// An order variable that cannot be read is left as it is, and no number is given
// out from it.
TEST_F(LoadSysPrepOptions, AnOverstatedOrderIsNotReadPast) {
  put_order({0, 1});
  put_option(0, u"Zero");
  put_option(1, u"One");
  test_support::OverstatedVariable overstated(p, u"SysPrepOrder");
  launch::LoadedOptions loaded = load();
  EXPECT_EQ(loaded.count, 0u);
  UINTN number = 0;
  EXPECT_EQ(launch::find_free_number(launch::kSysPrepOption, &number), EFI_DEVICE_ERROR);
  EXPECT_EQ(launch::insert_into_order(u"SysPrepOrder", 7), EFI_DEVICE_ERROR);
  EXPECT_EQ(launch::delete_option(1, launch::kSysPrepOption), EFI_SUCCESS);
  EXPECT_GE(overstated.overstated(), 4u);
  EXPECT_EQ(order(), (std::vector<uint16_t>{0, 1})) << "an order that was not read is not written";
  EXPECT_EQ(p.pool.outstanding(), 0u) << p.pool.report();
}

TEST_F(OptionVariables, AnOverstatedBootNextCountsAsNone) {
  p.variables.put(u"BootOrder", EFI_GLOBAL_VARIABLE, 7, order_bytes({0, 1}));
  p.variables.put(u"BootNext", EFI_GLOBAL_VARIABLE, 7, order_bytes({2}));
  test_support::OverstatedVariable overstated(p, u"BootNext");
  UINTN number = 0;
  ASSERT_EQ(launch::find_free_number(launch::kBootOption, &number), EFI_SUCCESS);
  EXPECT_EQ(overstated.overstated(), 1u);
  EXPECT_EQ(number, 2u);
}

}  // namespace
}  // namespace launch_test
