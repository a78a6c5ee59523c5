// State of the bus survey: one record a surveyed bus, written at its first
// survey and never refreshed (topology.cpp).
#pragma once

#include "common/uefi/base.h"

namespace hotplug {

constexpr unsigned kSurveyRecords = 384;

struct SurveyRecord {
  UINT8 root_bridge;
  UINT8 bus;  // 0: free, and the end of the used records
  UINT8 last_hot_plug_device;
  UINT8 hot_plug_count;
  UINT8 other_count;
};

struct BusSurvey {
  SurveyRecord records[kSurveyRecords];
};

}  // namespace hotplug
