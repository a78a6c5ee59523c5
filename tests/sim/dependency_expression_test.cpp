// Dependency expressions: values over the installed protocols, what a FALSE one
// still waits for, and every malformed expression refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/dxe/dependency_expression.h"

namespace {

// The two GUIDs differ only in their first field, so telling them apart depends on that field
// being compared.
constexpr EFI_GUID kA = {0xA0A0A0A0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kB = {0xB0B0B0B0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

using Ops = std::vector<uint8_t>;

// One PUSH takes 17 bytes, the opcode and its 16-byte GUID, which is why an AND right after a
// single push is reported at offset 17.
Ops push(const EFI_GUID& g) {
  Ops e;
  sim::depex_push(e, g);
  return e;
}
// Joins the parts in the order given. Expressions are postfix, so operands have to be listed
// before their operator.
Ops cat(std::initializer_list<Ops> parts) {
  Ops out;
  for (const Ops& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Ops op(uint8_t o) { return {o}; }

// Only kA is installed.
bool only_a(const EFI_GUID& g) { return guid_equal(g, kA); }

TEST(DependencyExpression, ValuesAndWhatTheyWaitFor) {
  using namespace sim;
  // An absent protocol appears in `waiting` once, even when it is pushed twice. NOT over an
  // installed protocol is false with nothing to wait for, since no further installation could make
  // it true.
  struct Case {
    const char* what;
    Ops expression;
    bool satisfied;
    std::vector<EFI_GUID> waiting;
  } cases[] = {
      {"true", cat({op(EFI_DEP_TRUE), op(EFI_DEP_END)}), true, {}},
      {"false", cat({op(EFI_DEP_FALSE), op(EFI_DEP_END)}), false, {}},
      {"installed", cat({push(kA), op(EFI_DEP_END)}), true, {}},
      {"absent", cat({push(kB), op(EFI_DEP_END)}), false, {kB}},
      {"and", cat({push(kA), push(kB), op(EFI_DEP_AND), op(EFI_DEP_END)}), false, {kB}},
      {"or", cat({push(kB), push(kA), op(EFI_DEP_OR), op(EFI_DEP_END)}), true, {}},
      {"not absent", cat({push(kB), op(EFI_DEP_NOT), op(EFI_DEP_END)}), true, {}},
      {"not installed", cat({push(kA), op(EFI_DEP_NOT), op(EFI_DEP_END)}), false, {}},
      {"same twice", cat({push(kB), push(kB), op(EFI_DEP_AND), op(EFI_DEP_END)}), false, {kB}},
      {"sor first", cat({op(EFI_DEP_SOR), push(kA), op(EFI_DEP_END)}), true, {}},
  };
  for (const Case& c : cases) {
    const DependencyResult r = evaluate_dependency(c.expression, only_a);
    ASSERT_TRUE(r.valid) << c.what << ": " << r.error;
    EXPECT_EQ(r.satisfied, c.satisfied) << c.what;
    // The sizes have to match before the loop below indexes both lists, so a mismatch ends the
    // test here.
    ASSERT_EQ(r.waiting_for.size(), c.waiting.size()) << c.what;
    for (size_t i = 0; i < c.waiting.size(); ++i) EXPECT_TRUE(guid_equal(r.waiting_for[i], c.waiting[i])) << c.what;
  }
}

TEST(DependencyExpression, MalformedExpressionsAreRefused) {
  using namespace sim;
  Ops cut = push(kA);
  // Keeps the opcode and only 9 of the 16 GUID bytes.
  cut.resize(10);
  // Offsets count bytes from the start of the expression and name the opcode at fault: TRUE, TRUE,
  // END puts END at offset 2 with two values left. An unknown opcode is printed in decimal, so
  // 0x42 reads as 66.
  struct Case {
    Ops expression;
    const char* error;
  } cases[] = {
      {{}, "empty dependency expression"},
      {cat({push(kA)}), "no END"},
      {cut, "PUSH at offset 0 runs past the expression"},
      {cat({push(kA), op(EFI_DEP_AND), op(EFI_DEP_END)}), "AND at offset 17 needs two values"},
      {cat({op(EFI_DEP_OR), op(EFI_DEP_END)}), "OR at offset 0 needs two values"},
      {cat({op(EFI_DEP_NOT), op(EFI_DEP_END)}), "NOT at offset 0 needs a value"},
      {cat({op(EFI_DEP_TRUE), op(EFI_DEP_END), op(EFI_DEP_END)}), "bytes after END at offset 1"},
      {cat({op(EFI_DEP_TRUE), op(EFI_DEP_TRUE), op(EFI_DEP_END)}), "END at offset 2 leaves 2 values"},
      {cat({op(EFI_DEP_END)}), "END at offset 0 leaves 0 values"},
      {cat({op(EFI_DEP_BEFORE), push(kA), op(EFI_DEP_END)}), "BEFORE at offset 0 is not supported"},
      {cat({op(EFI_DEP_TRUE), op(EFI_DEP_SOR), op(EFI_DEP_END)}), "SOR at offset 1 is not the first opcode"},
      {cat({op(0x42), op(EFI_DEP_END)}), "unknown opcode 66 at offset 0"},
  };
  for (const Case& c : cases) {
    const DependencyResult r = evaluate_dependency(c.expression, only_a);
    EXPECT_FALSE(r.valid) << c.error;
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(DependencyExpression, ReadableForm) {
  using namespace sim;
  EXPECT_EQ(dependency_text(cat({push(kA), op(EFI_DEP_NOT), op(EFI_DEP_END)})),
            "PUSH A0A0A0A0-0001-0002-0304-05060708090A NOT END");
  Ops cut = push(kA);
  // Leaves 4 GUID bytes, and the text then shows "(cut)" instead of a partial GUID.
  cut.resize(5);
  EXPECT_EQ(dependency_text(cut), "PUSH (cut)");
  EXPECT_EQ(dependency_text({0x42}), "?66");
}

}  // namespace
