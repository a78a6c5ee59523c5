// Why the security driver let an image run or refused it, in words, from its
// judgement alone: the status, the execution-table record and its action, the
// authorizing db entry it published and the digests it computed (matched against
// the databases the image was judged under).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dxe-host/verify/judge.h"

namespace dxe_host {

// The contents of "db" and "dbx" (empty: absent).
struct JudgedUnder {
  std::vector<uint8_t> db, dbx;
};

std::string reason_words(const Judgement& judgement, const JudgedUnder& databases);

}  // namespace dxe_host
