#include "sim/crypto/answer_table.h"

#include <cstring>

namespace sim::crypto {

AnswerTable::AnswerTable() : slots_(new Slot[kSlots]), lists_(new uint8_t[kSlots * kListBytes]) {}

void AnswerTable::begin() { key_.start(PlainDigest::Algorithm::kSha256); }

void AnswerTable::add(const void* data, size_t size) { key_.update(data, size); }

void AnswerTable::add_value(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  add(bytes, sizeof bytes);
}

AnswerTable::Key AnswerTable::finish() {
  Key key;
  (void)key_.finish(key.data());  // always 32 bytes for SHA-256
  return key;
}

size_t AnswerTable::index_of(const Key& key) const {
  uint32_t bits = 0;
  std::memcpy(&bits, key.data(), sizeof bits);
  return bits % kSlots;
}

bool AnswerTable::find(const Key& key, Answer* out) const {
  const Slot& slot = slots_[index_of(key)];
  if (!slot.used || slot.key != key) return false;
  *out = slot.answer;
  return true;
}

void AnswerTable::store(const Key& key, const Answer& answer) {
  if (answer.list_size > kListBytes) return;
  const size_t index = index_of(key);
  Slot& slot = slots_[index];
  slot.used = true;
  slot.key = key;
  slot.answer = answer;
  if (answer.list != nullptr) {
    uint8_t* list = lists_.get() + index * kListBytes;
    std::memcpy(list, answer.list, answer.list_size);
    slot.answer.list = list;
  }
}

}  // namespace sim::crypto
