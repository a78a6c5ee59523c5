// Answers of the signature service remembered by a SHA-256 of everything an
// answer depends on (the fuzzing configuration). All storage is set up by the
// constructor, once: finding, storing and replacing an answer allocate nothing,
// so a fuzz input that meets a new signature does not grow the heap.
//
//   AnswerTable table;
//   table.begin(); table.add(bytes, size); table.add_value(n);
//   const AnswerTable::Key key = table.finish();
//   if (!table.find(key, &answer)) { answer = work_out(...); table.store(key, answer); }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/uefi/base.h"
#include "sim/crypto/plain_digest.h"

namespace sim::crypto {

// What one VerifySignedData call answers before anything is handed to the caller.
struct Answer {
  EFI_STATUS status = EFI_SUCCESS;
  UINT8 code = 0;                 // the digest algorithm
  UINTN value = 0;                // the signing time of a time stamp
  const uint8_t* list = nullptr;  // a certificate list, its address fields left 0
  size_t list_size = 0;
};

class AnswerTable {
 public:
  static constexpr size_t kSlots = 1024;      // one answer each, the newest wins
  static constexpr size_t kListBytes = 8192;  // a longer certificate list is not kept
  using Key = std::array<uint8_t, 32>;

  AnswerTable();
  AnswerTable(const AnswerTable&) = delete;
  AnswerTable& operator=(const AnswerTable&) = delete;

  void begin();
  void add(const void* data, size_t size);
  void add_value(uint64_t value);
  Key finish();

  // A found answer's list points into the table: valid until the next store.
  bool find(const Key& key, Answer* out) const;
  void store(const Key& key, const Answer& answer);

 private:
  struct Slot {
    bool used = false;
    Key key = {};
    Answer answer;
  };
  size_t index_of(const Key& key) const;

  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<uint8_t[]> lists_;  // kListBytes per slot
  PlainDigest key_;
};

}  // namespace sim::crypto
