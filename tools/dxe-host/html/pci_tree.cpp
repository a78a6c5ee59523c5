// The PCI tree picture: a row per bridge, indented by its depth, and four bar
// columns (bus numbers, memory, prefetchable memory, I/O), each bar the port's
// padding over the largest padding of that resource in the tree, so bars of
// one column compare to scale.
#include <algorithm>
#include <cstdio>

#include "tools/dxe-host/html/html.h"
#include "tools/dxe-host/html/page.h"

namespace dxe_host::html {
namespace {

constexpr int kRowHeight = 26;
constexpr int kHeader = 44;
constexpr int kLabelWidth = 440;
constexpr int kColumnWidth = 175;
constexpr int kBarWidth = 110;

struct Column {
  const char* name;
  const char* colour;
  uint64_t PciRow::*value;
  bool bytes;
};
constexpr Column kColumns[] = {
    {"bus numbers", "#4f74b0", &PciRow::buses, false},
    {"memory", "#2f8f55", &PciRow::memory, true},
    {"prefetchable", "#b07f1f", &PciRow::prefetchable, true},
    {"I/O", "#7d4fb0", &PciRow::io, true},
};

std::string number(int v) { return std::to_string(v); }

std::string value_text(const Column& c, uint64_t v) { return c.bytes ? size_text(v) : std::to_string(v); }

void take_padding(const json::Value& padding, PciRow* row) {
  if (!padding.is(json::Type::kObject)) return;
  row->padded = true;
  row->buses = number_of(padding, "buses");
  row->memory = number_of(padding, "memory");
  row->prefetchable = number_of(padding, "prefetchable");
  row->io = number_of(padding, "io");
}

}  // namespace

std::string port_kind(const json::Value& bridge) {
  const json::Value& type = member_of(bridge, "port_type");
  std::string kind;
  if (!type.is(json::Type::kNumber)) {
    const uint64_t captured = number_of(bridge, "captured_bytes");
    kind = captured != 0 && captured < 256
               ? "bridge, no PCI Express capability (only " + std::to_string(captured) + " bytes captured)"
               : "bridge without PCI Express capability";
  } else {
    switch (type.as_u64().value_or(99)) {
      case 4: kind = "root port"; break;
      case 5: kind = "switch upstream port"; break;
      case 6: kind = "switch downstream port"; break;
      case 7: kind = "PCI Express to PCI bridge"; break;
      case 8: kind = "PCI to PCI Express bridge"; break;
      default: kind = "port type " + type.text();
    }
  }
  return flag_of(bridge, "hot_plug") ? kind + ", hot-plug slot" : kind;
}

std::vector<PciRow> rows_from_bridges(const std::vector<json::Value>& bridges) {
  std::vector<PciRow> rows;
  for (const json::Value& b : bridges) {
    PciRow row;
    row.label = text_of(b, "pci");
    row.title = text_of(b, "path");
    row.kind = port_kind(b);
    row.depth = static_cast<unsigned>(std::min<uint64_t>(number_of(b, "depth"), 32));
    row.asked = flag_of(b, "asked");
    row.status = text_of(b, "status");
    take_padding(member_of(b, "padding"), &row);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PciRow> rows_from_answers(const std::vector<json::Value>& answers) {
  std::vector<PciRow> rows;
  for (const json::Value& a : answers) {
    PciRow row;
    row.title = text_of(a, "path");
    const size_t last = row.title.rfind('/');
    row.label = last == std::string::npos ? row.title : row.title.substr(last + 1);
    unsigned nodes = 0;
    for (size_t at = row.title.find("/Pci("); at != std::string::npos; at = row.title.find("/Pci(", at + 1)) ++nodes;
    // A root port has one Pci node; each switch adds two (its upstream and downstream port).
    row.depth = std::min(nodes > 0 ? (nodes - 1) / 2 : 0, 32u);
    row.kind = row.depth == 0 ? "root port" : "switch downstream port";
    row.asked = true;
    row.status = text_of(a, "status");
    take_padding(member_of(a, "padding"), &row);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string pci_tree_svg(const std::vector<PciRow>& rows) {
  if (rows.empty()) return "<p>No PCI-to-PCI bridge.</p>";
  uint64_t largest[4] = {};
  for (const PciRow& r : rows)
    for (int c = 0; c < 4; ++c) largest[c] = std::max(largest[c], r.*(kColumns[c].value));
  const int width = kLabelWidth + 4 * kColumnWidth;
  const int height = kHeader + static_cast<int>(rows.size()) * kRowHeight + 8;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + number(width) + "\" height=\"" +
                    number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
                    "\">\n<title>PCI tree with the padding of each port</title>\n";
  svg += "<text x=\"4\" y=\"18\" font-size=\"13\" font-weight=\"600\">port</text>\n";
  for (int c = 0; c < 4; ++c) {
    const int x = kLabelWidth + c * kColumnWidth;
    svg += "<text x=\"" + number(x) + "\" y=\"18\" font-size=\"13\" font-weight=\"600\">" + kColumns[c].name +
           "</text>\n<text x=\"" + number(x) +
           "\" y=\"34\" font-size=\"11\" fill=\"#4a5563\">scale: bar = " + escape(value_text(kColumns[c], largest[c])) +
           "</text>\n";
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const PciRow& r = rows[i];
    const int top = kHeader + static_cast<int>(i) * kRowHeight;
    const int middle = top + kRowHeight / 2;
    const int x = 12 + static_cast<int>(r.depth) * 18;
    if (i % 2 == 0)
      svg += "<rect x=\"0\" y=\"" + number(top) + "\" width=\"" + number(width) + "\" height=\"" + number(kRowHeight) +
             "\" fill=\"#f5f7fa\"/>\n";
    if (r.depth > 0)
      svg += "<path d=\"M" + number(x - 10) + " " + number(top) + " V" + number(middle) + " H" + number(x - 3) +
             "\" stroke=\"#8a96a6\" fill=\"none\"/>\n";
    svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(middle) + "\" r=\"3.5\" fill=\"" +
           (r.padded ? "#1d232b" : "#b8c0cc") + "\"/>\n";
    svg += "<text x=\"" + number(x + 8) + "\" y=\"" + number(middle + 4) + "\" font-size=\"12\"><title>" +
           escape(r.title) + "</title><tspan font-weight=\"600\">" + escape(r.label) +
           "</tspan> <tspan fill=\"#4a5563\">" + escape(r.kind) + "</tspan></text>\n";
    if (!r.asked) {
      svg += "<text x=\"" + number(kLabelWidth) + "\" y=\"" + number(middle + 4) +
             "\" font-size=\"11\" fill=\"#8a96a6\">not asked (no hot-plug controller)</text>\n";
      continue;
    }
    if (!r.padded) {
      svg += "<text x=\"" + number(kLabelWidth) + "\" y=\"" + number(middle + 4) +
             "\" font-size=\"11\" fill=\"#a3161b\">" + escape(r.status.empty() ? "no padding" : r.status) + "</text>\n";
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      const uint64_t v = r.*(kColumns[c].value);
      const int bx = kLabelWidth + c * kColumnWidth;
      int w = largest[c] == 0
                  ? 0
                  : static_cast<int>((static_cast<double>(v) / static_cast<double>(largest[c])) * kBarWidth);
      if (v != 0 && w < 1) w = 1;
      svg += "<rect x=\"" + number(bx) + "\" y=\"" + number(top + 7) + "\" width=\"" + number(kBarWidth) +
             "\" height=\"12\" fill=\"#e3e8ef\"/>\n";
      if (w > 0)
        svg += "<rect x=\"" + number(bx) + "\" y=\"" + number(top + 7) + "\" width=\"" + number(w) +
               "\" height=\"12\" fill=\"" + kColumns[c].colour + "\"/>\n";
      svg += "<text x=\"" + number(bx + kBarWidth + 4) + "\" y=\"" + number(middle + 4) + "\" font-size=\"11\">" +
             escape(value_text(kColumns[c], v)) + "</text>\n";
    }
  }
  return svg + "</svg>";
}

}  // namespace dxe_host::html
