// Every service call a driver makes, in order, so tests can assert on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Call {
  std::string service;  // "LocateProtocol", "SetVariable", ...
  std::string detail;   // e.g. a GUID or variable name
  unsigned long long status;
};

class CallLog {
 public:
  // The service's name is copied only when the call is recorded.
  void add(std::string_view service, std::string detail, unsigned long long status) {
    if (enabled) entries.push_back({std::string(service), std::move(detail), status});
  }
  // Off in the fuzzing configuration: nothing is recorded, and the services
  // do not even format the details (unless a fault is armed, which may match on
  // them).
  bool enabled = true;
  size_t count(const std::string& service) const {
    size_t n = 0;
    for (const Call& c : entries) n += c.service == service;
    return n;
  }
  size_t count(const std::string& service, const std::string& detail) const {
    size_t n = 0;
    for (const Call& c : entries) n += c.service == service && c.detail == detail;
    return n;
  }
  void clear() { entries.clear(); }
  std::vector<Call> entries;
};

}  // namespace sim
