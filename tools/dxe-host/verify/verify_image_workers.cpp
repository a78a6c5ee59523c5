#include "tools/dxe-host/verify/verify_image_workers.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "tools/dxe-host/core/workers.h"

namespace dxe_host {

namespace {

// A worker's messages: a frame per image or one error frame, each
// [u8 kind][u64 index][u8 before][u8 after] then reason, text and json as
// [u64 length][bytes].
constexpr uint8_t kFrameOutcome = 1;
constexpr uint8_t kFrameError = 2;

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_text(std::string& out, const std::string& text) {
  put_u64(out, text.size());
  out += text;
}

std::string outcome_frame(size_t index, const Outcome& o) {
  std::string f(1, static_cast<char>(kFrameOutcome));
  put_u64(f, index);
  f.push_back(o.allowed_before ? 1 : 0);
  f.push_back(o.allowed_after ? 1 : 0);
  put_text(f, o.reason);
  put_text(f, o.text);
  put_text(f, o.json);
  return f;
}

std::string error_frame(const std::string& message) {
  std::string f(1, static_cast<char>(kFrameError));
  put_u64(f, 0);
  f.push_back(0);
  f.push_back(0);
  put_text(f, message);
  put_text(f, "");
  put_text(f, "");
  return f;
}

// Reads frames from the bytes a worker sent so far; consumes the whole ones.
class FrameReader {
 public:
  void add(const char* data, size_t n) { buffer_.append(data, n); }
  // 1: a frame was taken, 0: need more bytes, -1: garbage.
  int next(uint8_t* kind, size_t* index, Outcome* o) {
    size_t at = 0;
    uint64_t v = 0;
    if (buffer_.size() < 11) return 0;
    *kind = static_cast<uint8_t>(buffer_[0]);
    if (*kind != kFrameOutcome && *kind != kFrameError) return -1;
    at = 1;
    read_u64(at, &v);
    *index = static_cast<size_t>(v);
    at += 8;
    o->allowed_before = buffer_[at++] != 0;
    o->allowed_after = buffer_[at++] != 0;
    std::string* texts[] = {&o->reason, &o->text, &o->json};
    for (std::string* t : texts) {
      if (buffer_.size() - at < 8) return 0;
      read_u64(at, &v);
      at += 8;
      if (buffer_.size() - at < v) return 0;
      t->assign(buffer_, at, static_cast<size_t>(v));
      at += static_cast<size_t>(v);
    }
    buffer_.erase(0, at);
    return 1;
  }
  bool empty() const { return buffer_.empty(); }

 private:
  void read_u64(size_t at, uint64_t* v) const {
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(static_cast<unsigned char>(buffer_[at + i])) << (8 * i);
  }
  std::string buffer_;
};

// "images done / total, refused so far" on one line of stderr, redrawn at most
// ten times a second once the run has taken a second.
class Progress {
 public:
  Progress(size_t total, bool wanted) : total_(total), shown_(wanted && ::isatty(2) == 1) {}
  void image_done(bool refused) {
    ++done_;
    if (refused) ++refused_;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::fprintf(stderr, "\rverify-image: %zu/%zu images judged, %zu refused so far", done_, total_, refused_);
    std::fflush(stderr);
    drawn_ = true;
  }
  ~Progress() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  size_t total_;
  bool shown_;
  bool drawn_ = false;
  size_t done_ = 0;
  size_t refused_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

std::optional<std::string> judge_in_workers(const std::vector<std::vector<size_t>>& shares, const JudgeShare& judge,
                                            Progress& progress, std::vector<Outcome>* outcomes) {
  std::vector<FrameReader> frames(shares.size());
  std::vector<bool> got(outcomes->size(), false);
  std::optional<std::string> failure;
  WorkerPool pool;
  pool.parallel = static_cast<unsigned>(shares.size());
  const std::optional<std::string> started = pool.run(
      shares.size(),
      [&](size_t w, int out) {
        bool sent = true;
        const std::optional<std::string> error =
            judge(shares[w], [&](size_t index, Outcome o) { sent = sent && write_all(out, outcome_frame(index, o)); });
        if (error) sent = write_all(out, error_frame(*error)) && sent;
        return sent ? 0 : 3;
      },
      [&](size_t w, std::string_view bytes) {
        frames[w].add(bytes.data(), bytes.size());
        uint8_t kind = 0;
        size_t index = 0;
        Outcome o;
        int r;
        while ((r = frames[w].next(&kind, &index, &o)) == 1) {
          if (kind == kFrameError) {
            if (!failure) failure = o.reason;
          } else if (index < outcomes->size() && !got[index]) {
            got[index] = true;
            progress.image_done(!o.allowed_after);
            (*outcomes)[index] = std::move(o);
          }
          o = Outcome();
        }
        if (r < 0 && !failure) failure = "a worker sent what is no result";
      },
      [&](size_t, const WorkerEnd& end) {
        if (failure || end.exited_zero()) return;
        failure = WIFSIGNALED(end.status) ? "a worker ended by signal " + std::to_string(WTERMSIG(end.status))
                                          : std::string("a worker failed");
      });
  if (started) return started;
  if (!failure)
    for (const std::vector<size_t>& share : shares)
      for (size_t index : share)
        if (!got[index]) failure = "a worker sent no result for image " + std::to_string(index + 1);
  return failure;
}

}  // namespace

std::vector<std::vector<size_t>> plan_shares(const std::vector<std::vector<uint8_t>>& keys,
                                             const std::vector<uint64_t>& sizes, size_t jobs) {
  // Groups of images with one key, in order of their first image.
  std::vector<std::vector<size_t>> groups;
  std::vector<uint64_t> group_size;
  {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || keys[order[k]] != keys[order[k - 1]]) {
        groups.emplace_back();
        group_size.push_back(0);
      }
      groups.back().push_back(order[k]);
      group_size.back() += sizes[order[k]] + 1;
    }
  }
  const size_t count = std::max<size_t>(1, std::min(jobs, groups.size()));
  // Largest group first onto the least loaded share: a good balance for sizes
  // that differ tenfold, and the same split for the same input every time.
  std::vector<size_t> by_size(groups.size());
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) {
    if (group_size[a] != group_size[b]) return group_size[a] > group_size[b];
    return groups[a].front() < groups[b].front();
  });
  std::vector<std::vector<size_t>> shares(count);
  std::vector<uint64_t> load(count, 0);
  for (size_t g : by_size) {
    const size_t least = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[least] += group_size[g];
    shares[least].insert(shares[least].end(), groups[g].begin(), groups[g].end());
  }
  for (std::vector<size_t>& share : shares) std::sort(share.begin(), share.end());
  shares.erase(std::remove_if(shares.begin(), shares.end(), [](const auto& s) { return s.empty(); }), shares.end());
  return shares;
}

std::optional<std::string> judge_shares(const std::vector<std::vector<size_t>>& shares, size_t images,
                                        const JudgeShare& judge, bool progress, std::vector<Outcome>* outcomes) {
  outcomes->assign(images, Outcome());
  Progress line(images, progress);
  if (shares.size() > 1) return judge_in_workers(shares, judge, line, outcomes);
  if (shares.empty()) return std::nullopt;
  return judge(shares[0], [&](size_t index, Outcome o) {
    line.image_done(!o.allowed_after);
    (*outcomes)[index] = std::move(o);
  });
}

size_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

}  // namespace dxe_host
