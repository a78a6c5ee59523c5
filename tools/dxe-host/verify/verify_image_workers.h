// Judging many images at once for verify-image: one simulated platform per
// worker process (the loader maps fixed physical windows, so one platform per
// process), each judging its share; the results come back in image order, the
// same as when one process judges them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dxe_host {

// What one image's judgement gives the report.
struct Outcome {
  bool allowed_before = false;
  bool allowed_after = false;
  std::string reason;
  std::string text;  // the image's block of the text report
  std::string json;  // the image's member of the JSON report, as written
};

// Splits images into at most `jobs` shares, balanced by size. Images with the
// same key (their device path) stay in one share, in order: the firmware's
// records of an image depend on the earlier records for the same path.
std::vector<std::vector<size_t>> plan_shares(const std::vector<std::vector<uint8_t>>& keys,
                                             const std::vector<uint64_t>& sizes, size_t jobs);

// Judges one share, handing each image's outcome to emit; a message when it
// could not (the driver did not start, an image faulted it).
using JudgeShare = std::function<std::optional<std::string>(const std::vector<size_t>& share,
                                                            const std::function<void(size_t, Outcome)>& emit)>;

// Runs each share (in this process when there is one, else in a worker process
// each) and fills outcomes by image index; on a terminal and when `progress` is
// set, a progress line on stderr once the run takes longer than a second.
std::optional<std::string> judge_shares(const std::vector<std::vector<size_t>>& shares, size_t images,
                                        const JudgeShare& judge, bool progress, std::vector<Outcome>* outcomes);

// The default for -j: the processors this process may run on.
size_t processor_count();

}  // namespace dxe_host
