// The padding page: the PCI tree with each port's padding to scale, then the
// warnings, what was read, and the setup variables as the driver finds them.
#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/html/page.h"

namespace dxe_host::html {

std::string padding_page(const json::Value& report) {
  std::string inputs = "<table>\n";
  const json::Value& in = member_of(report, "inputs");
  for (const json::Value& d : items_of(in, "dumps"))
    inputs += "<tr><th>configuration dump</th><td class=\"mono\">" + escape(d.text()) + "</td></tr>\n";
  if (!text_of(in, "topology").empty())
    inputs += "<tr><th>topology</th><td class=\"mono\">" + escape(text_of(in, "topology")) + "</td></tr>\n";
  inputs += "<tr><th>setup variables</th><td class=\"mono\">" +
            escape(text_of(in, "efivars").empty() ? std::string("none given") : text_of(in, "efivars")) +
            "</td></tr>\n";
  for (const json::Value& s : items_of(in, "sideband"))
    inputs += "<tr><th>sideband register " + escape(text_of(s, "port_identifier")) + "</th><td class=\"num\">" +
              escape(text_of(s, "value")) + "</td></tr>\n";
  inputs += "</table>";
  std::string variables = "<table>\n<tr><th>variable</th><th>what the driver reads</th></tr>\n";
  for (const json::Value& v : items_of(report, "setup_variables"))
    variables +=
        "<tr><td>" + escape(text_of(v, "name")) + "</td><td>" + escape(text_of(v, "description")) + "</td></tr>\n";
  variables += "</table>";
  std::string hpcs;
  for (const json::Value& h : items_of(report, "root_hpcs")) hpcs += "<li><code>" + escape(h.text()) + "</code></li>\n";
  std::string body = section("PCI tree and padding", pci_tree_svg(rows_from_bridges(items_of(report, "ports"))));
  body += "<p>" + escape(text_of(report, "summary")) + "</p>\n" + warnings_list(report);
  body += section("Input", inputs) + section("Setup variables", variables);
  body += section("Root hot-plug controllers", hpcs.empty() ? "<p>none</p>" : "<ul>\n" + hpcs + "</ul>");
  return page("Padding of each port", "as hotplug-padding-driver answers the PCI bus driver", body);
}

}  // namespace dxe_host::html
