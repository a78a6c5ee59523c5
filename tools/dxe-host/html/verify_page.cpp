// The verify-image page: the summary, the updates applied, and the verdict
// table: each image with its verdict before and after, the reason, the status,
// the records the driver wrote and the digests it computed.
#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/html/page.h"

namespace dxe_host::html {
namespace {

std::string verdict_cell(const std::string& verdict) {
  const char* style = verdict == "allowed" ? "allowed" : verdict == "refused" ? "refused" : "";
  return std::string("<td class=\"") + style + "\">" + escape(verdict) + "</td>";
}

std::string digests_cell(const json::Value& image) {
  const json::Value& digests = member_of(image, "digests");
  if (!digests.is(json::Type::kObject) || digests.members().empty()) return "<td>none</td>";
  std::string out = "<td>";
  for (const auto& [algorithm, value] : digests.members())
    out += escape(algorithm) + ": <code>" + escape(value.text()) + "</code><br>";
  return out + "</td>";
}

std::string summary_table(const json::Value& summary) {
  std::string out = "<table>\n";
  const char* const rows[][2] = {{"images", "images judged"},
                                 {"allowed_before", "allowed before the updates"},
                                 {"refused_before", "refused before the updates"},
                                 {"allowed_after", "allowed after the updates"},
                                 {"refused_after", "refused after the updates"},
                                 {"skipped", "other files below the folders skipped"}};
  for (const auto& row : rows)
    out += std::string("<tr><th>") + row[1] + "</th><td class=\"num\">" + escape(text_of(summary, row[0])) +
           "</td></tr>\n";
  std::string newly;
  for (const json::Value& p : items_of(summary, "newly_refused")) newly += escape(p.text()) + "<br>";
  out +=
      "<tr><th>newly refused by the updates</th><td>" + (newly.empty() ? std::string("none") : newly) + "</td></tr>\n";
  return out + "</table>";
}

std::string updates_table(const std::vector<json::Value>& updates) {
  std::string out =
      "<table>\n<tr><th>variable</th><th>file</th><th>form</th><th>entries appended</th>"
      "<th>lists appended</th><th>already present</th></tr>\n";
  for (const json::Value& u : updates)
    out += "<tr><td>" + escape(text_of(u, "variable")) + "</td><td class=\"mono\">" + escape(text_of(u, "file")) +
           "</td><td>" + escape(text_of(u, "form")) + "</td><td class=\"num\">" +
           escape(text_of(u, "entries_appended")) + "</td><td class=\"num\">" + escape(text_of(u, "lists_appended")) +
           "</td><td class=\"num\">" + escape(text_of(u, "entries_already_present")) + "</td></tr>\n";
  return out + "</table>";
}

}  // namespace

std::string verify_page(const json::Value& report) {
  const std::vector<json::Value>& images = items_of(report, "images");
  std::string table =
      "<table>\n<tr><th>image</th><th>before</th><th>after</th><th>reason</th><th>status</th>"
      "<th>records</th><th>digests</th><th>measured</th></tr>\n";
  for (const json::Value& image : images) {
    table += "<tr><td class=\"mono\">" + escape(text_of(image, "image")) + "</td>" +
             verdict_cell(text_of(image, "verdict_before")) + verdict_cell(text_of(image, "verdict_after")) + "<td>" +
             escape(text_of(image, "reason")) + "</td><td><code>" + escape(text_of(image, "status")) + "</code></td>" +
             records_cell(image) + digests_cell(image) + "<td>" + (flag_of(image, "measured") ? "yes" : "no") +
             "</td></tr>\n";
  }
  table += "</table>";
  std::string body = section("Summary", summary_table(member_of(report, "summary")));
  const std::vector<json::Value>& updates = items_of(report, "updates");
  if (!updates.empty()) body += section("Updates applied", updates_table(updates));
  body += section("Verdicts", table);
  return page("What image-security-driver decides", std::to_string(images.size()) + " images judged", body);
}

}  // namespace dxe_host::html
