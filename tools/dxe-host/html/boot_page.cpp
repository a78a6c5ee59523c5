// The boot page: a timeline of the steps in four lanes (the platform and DXE
// core, and one lane per driver), each step a mark sized by its service calls;
// End of DXE, ReadyToBoot and SMM ready-to-lock as lines across the lanes and
// the halt in red; then every step with its result and calls, and the PCI tree
// of each hot-plug enumeration.
#include <algorithm>
#include <cmath>

#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/html/page.h"

namespace dxe_host::html {
namespace {

constexpr const char* kLanes[] = {"platform and DXE core", "image-security-driver", "hotplug-padding-driver",
                                  "quillon-boot-driver"};
constexpr int kLaneHeight = 46;
constexpr int kLaneLabel = 190;
constexpr int kStepWidth = 38;

// The lane of a step: its area, or the driver a start names.
int lane_of(const json::Value& step) {
  const std::string kind = text_of(step, "do");
  std::string driver = kind == "start" ? text_of(member_of(step, "details"), "driver") : "";
  if (kind.rfind("security.", 0) == 0 || kind.rfind("secure_boot.", 0) == 0 || driver == kLanes[1]) return 1;
  if (kind.rfind("hotplug.", 0) == 0 || driver == kLanes[2]) return 2;
  if (kind.rfind("launch.", 0) == 0 || driver == kLanes[3]) return 3;
  return 0;
}

// The boot event a signal step stands for, in words, or empty.
std::string event_of(const json::Value& step) {
  if (text_of(step, "do") != "signal") return "";
  const std::string event = text_of(member_of(step, "details"), "event");
  if (event == "end_of_dxe") return "End of DXE";
  if (event == "ready_to_boot") return "ReadyToBoot";
  if (event == "smm_ready_to_lock") return "SMM ready-to-lock";
  return event.empty() ? "signal" : "group " + event;
}

size_t calls_of(const json::Value& step) { return items_of(member_of(step, "changes"), "calls").size(); }

std::string n(long v) { return std::to_string(v); }

std::string timeline(const json::Value& report) {
  const std::vector<json::Value>& steps = items_of(report, "steps");
  const uint64_t halted = number_of(report, "halted_at_step");
  const long width = kLaneLabel + static_cast<long>(steps.size()) * kStepWidth + 160;  // room for the last label
  constexpr long kTop = 34;  // two rows of event labels above the lanes
  const long height = kTop + 4 * kLaneHeight + 20;
  unsigned milestones = 0;
  size_t most_calls = 1;
  for (const json::Value& s : steps) most_calls = std::max(most_calls, calls_of(s));
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + n(width) + "\" height=\"" +
                    n(height) + "\" viewBox=\"0 0 " + n(width) + " " + n(height) +
                    "\">\n<title>Boot timeline: a lane per driver, a mark per step</title>\n";
  for (int l = 0; l < 4; ++l) {
    const long y = kTop + l * kLaneHeight;
    svg += "<rect x=\"0\" y=\"" + n(y) + "\" width=\"" + n(width) + "\" height=\"" + n(kLaneHeight) + "\" fill=\"" +
           (l % 2 == 0 ? "#f5f7fa" : "#ffffff") + "\"/>\n<text x=\"6\" y=\"" + n(y + kLaneHeight / 2 + 4) +
           "\" font-size=\"12\" font-weight=\"600\">" + kLanes[l] + "</text>\n";
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const json::Value& s = steps[i];
    const long x = kLaneLabel + static_cast<long>(i) * kStepWidth + kStepWidth / 2;
    const uint64_t number = number_of(s, "number");
    const std::string event = event_of(s);
    if (!event.empty() || number == halted) {
      const bool halt = number == halted && halted != 0;
      const long label_y = milestones++ % 2 == 0 ? 12 : 26;
      svg += "<line x1=\"" + n(x) + "\" y1=\"" + n(label_y + 2) + "\" x2=\"" + n(x) + "\" y2=\"" +
             n(kTop + 4 * kLaneHeight) + "\" stroke=\"" + (halt ? "#a3161b" : "#4f74b0") +
             "\" stroke-dasharray=\"4 3\"/>\n<text x=\"" + n(x + 3) + "\" y=\"" + n(label_y) +
             "\" font-size=\"11\" fill=\"" + (halt ? "#a3161b" : "#4f74b0") + "\">" +
             escape(halt ? (event.empty() ? "halted" : event + ": halted") : event) + "</text>\n";
    }
    const long y = kTop + lane_of(s) * kLaneHeight + kLaneHeight / 2;
    const double share = static_cast<double>(calls_of(s)) / static_cast<double>(most_calls);
    const long r = 4 + std::lround(std::sqrt(share) * 12);
    const bool met = flag_of(s, "met");
    const bool ran = text_of(s, "state") == "ran";
    svg += "<circle cx=\"" + n(x) + "\" cy=\"" + n(y) + "\" r=\"" + n(r) + "\" fill=\"" +
           (!ran  ? "#c9cfd8"
            : met ? "#2f8f55"
                  : "#a3161b") +
           "\" fill-opacity=\"0.8\"><title>" +
           escape("[" + std::to_string(number) + "] " + text_of(s, "do") + ": " + text_of(s, "result") + " (" +
                  std::to_string(calls_of(s)) + " service calls)") +
           "</title></circle>\n<text x=\"" + n(x) + "\" y=\"" + n(height - 6) +
           "\" font-size=\"10\" text-anchor=\"middle\" fill=\"#4a5563\">" + std::to_string(number) + "</text>\n";
  }
  return svg +
         "</svg>\n<p class=\"sub\">A mark's area grows with the step's service calls; green: as expected, red: "
         "not as expected, grey: not run.</p>";
}

std::string steps_table(const json::Value& report) {
  std::string out = "<table>\n<tr><th>step</th><th>lane</th><th>what</th><th>result</th><th>service calls</th></tr>\n";
  for (const json::Value& s : items_of(report, "steps")) {
    const bool met = flag_of(s, "met");
    out += std::string("<tr") + (met ? "" : " class=\"unmet\"") + "><td class=\"num\">" + escape(text_of(s, "number")) +
           "</td><td>" + kLanes[lane_of(s)] + "</td><td><code>" + escape(text_of(s, "do")) + "</code>";
    const std::string note = text_of(s, "note");
    if (!note.empty()) out += "<br>" + escape(note);
    out += "</td><td>" + escape(text_of(s, "result"));
    const std::string expect = text_of(s, "expect");
    if (!expect.empty()) out += met ? " (as expected)" : " <strong>expected " + escape(expect) + "</strong>";
    out += "</td><td>";
    const std::vector<json::Value>& calls = items_of(member_of(s, "changes"), "calls");
    if (calls.empty()) {
      out += "none";
    } else {
      out += "<details><summary>" + std::to_string(calls.size()) + " calls</summary><code>";
      for (const json::Value& c : calls) out += escape(c.text()) + "<br>";
      out += "</code></details>";
    }
    out += "</td></tr>\n";
  }
  return out + "</table>";
}

// The PCI tree of each step that enumerated hot-plug controllers.
std::string pci_trees(const json::Value& report) {
  std::string out;
  for (const json::Value& s : items_of(report, "steps")) {
    const std::string kind = text_of(s, "do");
    const json::Value& details = member_of(s, "details");
    std::vector<PciRow> rows;
    if (kind == "hotplug.enumerate_config_space")
      rows = rows_from_bridges(items_of(details, "bridges"));
    else if (kind == "hotplug.enumerate")
      rows = rows_from_answers(items_of(details, "padding"));
    else
      continue;
    out += section("PCI tree of step " + text_of(s, "number") + " (" + kind + ")", pci_tree_svg(rows));
  }
  return out;
}

// Each image the security driver judged in the boot: the step, the status it
// returned, the records it wrote (with the digest a refusal carries), and
// whether it was measured.
std::string verdicts(const json::Value& report) {
  std::string rows;
  for (const json::Value& s : items_of(report, "steps")) {
    const std::string kind = text_of(s, "do");
    if (kind != "secure_boot.authenticate" && kind != "security.file_authentication" &&
        kind != "security.file_authentication_state")
      continue;
    const json::Value& details = member_of(s, "details");
    const std::string result = text_of(s, "result");
    const bool allowed = result == "EFI_SUCCESS";
    rows +=
        "<tr><td class=\"num\">" + escape(text_of(s, "number")) + "</td><td><code>" + escape(kind) + "</code><br>" +
        escape(text_of(s, "note")) + "</td><td class=\"" + (allowed ? "allowed" : "refused") + "\">" + escape(result) +
        "</td>" + records_cell(details) + "<td>" +
        (member_of(details, "measured").is(json::Type::kBool) ? (flag_of(details, "measured") ? "yes" : "no") : "") +
        "</td></tr>\n";
  }
  if (rows.empty()) return "";
  return section("Verdicts of the security driver",
                 "<table>\n<tr><th>step</th><th>image</th><th>status</th><th>records and digests</th>"
                 "<th>measured</th></tr>\n" +
                     rows + "</table>");
}

}  // namespace

std::string boot_page(const json::Value& report) {
  std::string body = warnings_list(report);
  body += section("Timeline", "<div style=\"overflow-x:auto\">" + timeline(report) + "</div>");
  body += pci_trees(report);
  body += verdicts(report);
  body += section("Steps", steps_table(report));
  body += "<p>" + escape(text_of(report, "summary")) + "</p>\n";
  return page("Boot report: " + text_of(report, "scenario"), text_of(report, "description"), body);
}

}  // namespace dxe_host::html
