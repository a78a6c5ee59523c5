/*
 * Builds a PCI model and its matching firmware settings from indented text, two spaces a level.
 * build_lines keeps a stack with one entry per open level; each line cuts the stack to its own
 * depth, finds the port it hangs from in the entry above, and pushes its own entry. Root lines
 * also fill the padding and hot-plug settings, while the processor flags gather over all lines and
 * become a table at the end. A failure stops at once, and what earlier lines put into the model
 * and setup stays there.
 */
#include "sim/pci/topology_text.h"

#include <array>
#include <cstdio>
#include <sstream>

#include "common/uefi/port_protocols.h"

namespace sim::pci {

// Buses follow device order, not line order: root 01.0 gets secondary bus 1, and 1C.0, although
// written first, gets bus 2.
const std::vector<std::string>& default_road() {
  static const std::vector<std::string> lines = {
    "chipset 12",
    "root 1C.0 hotplug listed port=1 buses=32 mem=1000",
    "  switch 1+ 2+ 3+ 4",
    "    @1 switch 0+ 1+",
    "      @0 endpoint",
    "    @2 endpoint",
    "root 01.0 hotplug listed buses=4 mem=64 io=4",
    "root 1D.0 port=9",
  };
  return lines;
}

namespace {

// What one line leaves for the lines indented below it. The ports run parallel to the downstream
// nodes of sw, so an index found in one serves the other.
struct Level {
  Node port = -1;             // the port a line below attaches to
  const Switch* sw = nullptr;  // the switch of this line, for @D lines below
  std::vector<DownstreamPort> ports;
};

// Turns the zero-based index into a line number counted from 1, and returns false so that callers
// can return its result directly.
bool fail(std::string* error, size_t line, const std::string& why) {
  *error = "topology line " + std::to_string(line + 1) + ": " + why;
  return false;
}

bool parse_location(const std::string& text, uint8_t* device, uint8_t* function) {
  unsigned d = 0, f = 0;
  char dot = 0;
  std::istringstream in(text);
  in >> std::hex >> d >> dot >> f;
  if (!in || dot != '.' || d > 31 || f > 7) return false;
  *device = static_cast<uint8_t>(d);
  *function = static_cast<uint8_t>(f);
  return true;
}

// "D" or "D.F" in hexadecimal: a device, and function 0 unless given.
bool parse_device_function(const std::string& text, uint8_t* device, uint8_t* function) {
  if (text.find('.') != std::string::npos) return parse_location(text, device, function);
  unsigned d = 0;
  char tail = 0;
  // The extra character catches trailing text: "1" converts one item and passes, "1z" converts two
  // and is refused.
  if (std::sscanf(text.c_str(), "%x%c", &d, &tail) != 1 || d > 31) return false;
  *device = static_cast<uint8_t>(d);
  *function = 0;
  return true;
}

// False means only that the word has another key, and the output is left alone. A value without
// digits or too large for the type makes stoul throw, which build_topology turns into an error.
// Base 0 accepts decimal, 0x and leading-zero octal.
bool parse_number(const std::string& word, const char* key, unsigned long* out) {
  const std::string prefix = std::string(key) + "=";
  if (word.rfind(prefix, 0) != 0) return false;
  *out = std::stoul(word.substr(prefix.size()), nullptr, 0);
  return true;
}

bool build_lines(const std::vector<std::string>& lines, Model& model, ports::Setup& setup, ports::Tables& tables,
                 std::string* error) {
  std::vector<Level> levels;
  std::vector<Switch> switches;
  // Levels hold pointers into this vector, so it must never reallocate. A line adds at most one
  // switch, which makes the line count enough.
  switches.reserve(lines.size());
  std::array<uint8_t, 4> processor_switches = {};
  bool processor_block = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t indent = line.find_first_not_of(' ');
    // Blank and comment lines leave the stack untouched, so they may stand between a parent and
    // its children at any indentation.
    if (indent == std::string::npos || line[indent] == '#') continue;
    if (indent % 2 != 0) return fail(error, n, "odd indentation");
    const size_t level = indent / 2;
    // A line may go just one level deeper than the last one that counted; going back out can skip
    // several levels.
    if (level > levels.size()) return fail(error, n, "indented below nothing");
    levels.resize(level);
    std::istringstream in(line.substr(indent));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    size_t at = 0;
    Node port = level == 0 ? -1 : levels[level - 1].port;
    // "@D" picks a downstream port of the switch one level up, so the rest of the line attaches to
    // that port instead of to the line above.
    if (words[at][0] == '@') {
      if (level == 0 || levels[level - 1].sw == nullptr) return fail(error, n, "@ below no switch");
      uint8_t device = 0, function = 0;
      if (!parse_device_function(words[at].substr(1), &device, &function))
        return fail(error, n, "bad downstream port " + words[at]);
      const Switch& sw = *levels[level - 1].sw;
      port = -1;
      for (size_t i = 0; i < sw.downstream.size(); ++i) {
        const DownstreamPort& d = levels[level - 1].ports[i];
        if (d.device == device && d.function == function) port = sw.downstream[i];
      }
      if (port < 0) return fail(error, n, "the switch has no downstream port " + words[at].substr(1));
      ++at;
    }
    if (at >= words.size()) return fail(error, n, "no command");
    const std::string command = words[at++];
    Level next;
    if (command == "chipset" && level == 0 && at < words.size()) {
      const std::string kind = words[at];
      // Any word other than 12 or 28 selects the unknown chipset; it is not an error.
      model.chipset(kind == "12" ? kTwelvePortChipset : kind == "28" ? kTwentyEightPortChipset : kUnknownChipset);
    } else if (command == "root" && level == 0 && at < words.size()) {
      uint8_t device = 0, function = 0;
      if (!parse_location(words[at++], &device, &function)) return fail(error, n, "bad root port location");
      PortOptions options;
      bool listed = false;
      unsigned long buses = 0, memory = 0, io = 0, value = 0;
      for (; at < words.size(); ++at) {
        const std::string& w = words[at];
        if (w == "hotplug") options.hot_plug = true;
        else if (w == "listed") listed = true;
        else if (parse_number(w, "port", &value)) options.port_number = static_cast<uint8_t>(value);
        else if (parse_number(w, "bridge", &value)) options.root_bridge = static_cast<uint8_t>(value & 1);
        else if (parse_number(w, "buses", &buses) || parse_number(w, "mem", &memory) || parse_number(w, "io", &io)) {
        } else return fail(error, n, "unknown word " + w);
      }
      // Devices 27 to 29 are the ones chipset_root_port uses. A root on a device in neither group
      // is added to the model without any settings.
      const bool chipset = device >= 27 && device <= 29;
      const bool processor = device == 1 || device == 6;
      // Chipset settings are kept by port number, and the hot-plug index below is that number less
      // one: port=9 sets index 8. Zero would wrap.
      if (chipset && options.port_number == 0) return fail(error, n, "chipset root port without port=");
      next.port = model.root_port(device, function, options);
      if (chipset) {
        setup.chipset_padding(options.port_number, static_cast<uint8_t>(buses), static_cast<uint16_t>(memory),
                              static_cast<uint8_t>(io));
        if (listed) setup.chipset_hot_plug(options.port_number - 1u);
      } else if (processor) {
        setup.processor_padding(function, static_cast<uint8_t>(buses), static_cast<uint16_t>(memory),
                                static_cast<uint8_t>(io));
        // Device 6 takes the last of the four flags, device 1 the flag of its function; the test
        // below keeps higher functions out of the array.
        const unsigned k = device == 6 ? 3 : function;
        if (listed && k < 4) processor_switches[k] = 1;
        processor_block = true;
      }
    } else if (command == "switch" && port >= 0) {
      for (; at < words.size(); ++at) {
        // A copy, because the plus sign is cut off before parsing while the messages quote the
        // word as written. "3+" is device 3 with hot-plug; a lone "+" leaves an empty text, which
        // is refused.
        std::string w = words[at];
        const bool hot_plug = w.back() == '+';
        if (hot_plug) w.pop_back();
        DownstreamPort d{0, hot_plug, 0};
        if (!parse_device_function(w, &d.device, &d.function)) return fail(error, n, "bad downstream port " + words[at]);
        for (const DownstreamPort& other : next.ports)
          if (other.device == d.device && other.function == d.function)
            return fail(error, n, "downstream port " + words[at] + " given twice");
        next.ports.push_back(d);
      }
      switches.push_back(model.add_switch(port, next.ports));
      next.sw = &switches.back();
    } else if (command == "endpoint" || command == "bridge") {
      // The location is optional and defaults to device 0, function 0.
      uint8_t device = 0, function = 0;
      if (at < words.size() && !parse_device_function(words[at++], &device, &function))
        return fail(error, n, "bad location " + words[at - 1]);
      if (at < words.size()) return fail(error, n, "unknown word " + words[at]);
      if (command == "endpoint") {
        model.endpoint(port, device, function);
      } else {
        next.port = model.bridge(port, device, function);
      }
    } else {
      return fail(error, n, "cannot place '" + command + "' here");
    }
    levels.push_back(next);
  }
  // Made once after the last line, since any processor root may add a flag. It is also made when
  // none is listed, with all flags zero; without a processor root the caller's table stays as it
  // was.
  if (processor_block)
    tables.processor_config = ports::config_block_table({ports::processor_port_block(processor_switches)});
  return true;
}

}  // namespace

// Exceptions from number parsing or the model end here as an error text without a line number, so
// callers have just the return value to check.
bool build_topology(const std::vector<std::string>& lines, Model& model, ports::Setup& setup, ports::Tables& tables,
                    std::string* error) {
  try {
    return build_lines(lines, model, setup, tables, error);
  } catch (const std::exception& e) {
    *error = std::string("topology: ") + e.what();
    return false;
  }
}

}  // namespace sim::pci
