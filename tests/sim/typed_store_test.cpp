// Objects kept by type: one slot per type however many types share a layout,
// made value-initialised on first use, destroyed last made first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/typed_store.h"

namespace {

// Two types of the same layout, as two areas declaring "a list of bytes" each.
struct FirstBytes {
  std::vector<int> all;
};
struct SecondBytes {
  std::vector<int> all;
};

std::vector<std::string>* g_destroyed = nullptr;
struct Early {
  ~Early() { g_destroyed->push_back("early"); }
};
struct Late {
  ~Late() { g_destroyed->push_back("late"); }
};

TEST(TypedStore, EachTypeHasItsOwnSlotMadeOnce) {
  sim::TypedStore store;
  store.get<FirstBytes>().all.push_back(1);
  store.get<SecondBytes>().all.push_back(2);
  store.get<FirstBytes>().all.push_back(3);
  EXPECT_EQ(store.get<FirstBytes>().all, (std::vector<int>{1, 3}));
  EXPECT_EQ(store.get<SecondBytes>().all, (std::vector<int>{2}));
  EXPECT_EQ(&store.get<FirstBytes>(), &store.get<FirstBytes>());
  EXPECT_EQ(store.get<unsigned>(), 0u);  // value-initialised
}

TEST(TypedStore, StoresAreIndependent) {
  sim::TypedStore a, b;
  a.get<FirstBytes>().all.push_back(1);
  EXPECT_TRUE(b.get<FirstBytes>().all.empty());
}

TEST(TypedStore, DestroysTheLastMadeFirst) {
  std::vector<std::string> destroyed;
  g_destroyed = &destroyed;
  {
    sim::TypedStore store;
    store.get<Early>();
    store.get<Late>();
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"late", "early"}));
  destroyed.clear();
  sim::TypedStore store;
  store.get<Early>();
  store.get<Late>();
  store.clear();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"late", "early"}));
  store.get<Early>();  // made again after clear, destroyed with the store
}

}  // namespace
