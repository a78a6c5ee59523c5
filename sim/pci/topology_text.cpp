#include "sim/pci/topology_text.h"

#include <array>
#include <cstdio>
#include <sstream>

#include "common/uefi/port_protocols.h"

namespace sim::pci {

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

struct Level {
  Node port = -1;              // the port a line below attaches to
  const Switch* sw = nullptr;  // the switch of this line, for @D lines below
  std::vector<DownstreamPort> ports;
};

// Where a line is, in messages: "FILE:N" for a file, "topology line N" otherwise.
std::string place(const std::string& source, size_t line) {
  return source.empty() ? "topology line " + std::to_string(line + 1) : source + ":" + std::to_string(line + 1);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_digit(char c) {
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// One or two hexadecimal digits, nothing else.
bool parse_hex_byte(const std::string& text, unsigned* out) {
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
    v = v * 16 + hex_digit(c);
  }
  *out = v;
  return true;
}

// "D" or "D.F" in hexadecimal: a device (0-1F), and function 0 (0-7) unless given.
bool parse_device_function(const std::string& text, uint8_t* device, uint8_t* function) {
  const size_t dot = text.find('.');
  unsigned d = 0, f = 0;
  if (!parse_hex_byte(text.substr(0, dot), &d) || d > 31) return false;
  if (dot != std::string::npos && (text.size() != dot + 2 || !parse_hex_byte(text.substr(dot + 1), &f) || f > 7))
    return false;
  *device = static_cast<uint8_t>(d);
  *function = static_cast<uint8_t>(f);
  return true;
}

// "D.F" with both parts.
bool parse_location(const std::string& text, uint8_t* device, uint8_t* function) {
  return text.find('.') != std::string::npos && parse_device_function(text, device, function);
}

// A whole number, decimal or 0x hexadecimal, no sign, no unit, at most `max`.
bool parse_whole(const std::string& text, unsigned long max, unsigned long* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (text.size() == from || text.size() - from > 12) return false;
  unsigned long v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (hex ? !is_hex_digit(c) : !(c >= '0' && c <= '9')) return false;
    v = v * (hex ? 16 : 10) + (hex ? hex_digit(c) : static_cast<unsigned>(c - '0'));
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// The numbers a root line takes: its key, the allowed range and the unit.
struct NumberWord {
  const char* key;
  unsigned long min;
  unsigned long max;
  const char* unit;
};
constexpr NumberWord kPort{"port", 1, 28, "the chipset root port number"};
constexpr NumberWord kBridge{"bridge", 0, 1, "the root bridge"};
constexpr NumberWord kBuses{"buses", 0, 255, "bus numbers"};
constexpr NumberWord kMemory{"mem", 0, 65535, "megabytes"};
constexpr NumberWord kIo{"io", 0, 255, "kilobytes"};

// "key=N": false when the word is not this key's; a bad or out-of-range value is
// an error naming the range.
bool number_word(const std::string& word, const NumberWord& k, unsigned long* out, std::string* why) {
  const std::string prefix = std::string(k.key) + "=";
  if (word.rfind(prefix, 0) != 0) return false;
  const std::string value = word.substr(prefix.size());
  if (!parse_whole(value, k.max, out) || *out < k.min)
    *why = std::string(k.key) + "= takes a whole number from " + std::to_string(k.min) + " to " +
           std::to_string(k.max) + " (" + k.unit + "), not \"" + value + "\"";
  return true;
}

bool build_lines(const std::vector<std::string>& lines, const std::string& source, Model& model, ports::Setup& setup,
                 ports::Tables& tables, std::string* error, size_t* failed_line) {
  auto fail = [&](size_t line, const std::string& why) {
    *error = place(source, line) + ": " + why;
    if (failed_line != nullptr) *failed_line = line;
    return false;
  };
  std::vector<Level> levels;
  std::vector<Switch> switches;
  switches.reserve(lines.size());
  std::array<uint8_t, 4> processor_switches = {};
  bool processor_block = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    std::istringstream in(line.substr(indent));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;  // only blanks other than spaces (tabs, ...)
    if (line[indent] == '\t') return fail(n, "indented with a tab (two spaces a level)");
    if (indent % 2 != 0) return fail(n, "odd indentation");
    const size_t level = indent / 2;
    if (level > levels.size()) return fail(n, "indented below nothing");
    levels.resize(level);
    size_t at = 0;
    Node port = level == 0 ? -1 : levels[level - 1].port;
    if (words[at][0] == '@') {
      if (level == 0 || levels[level - 1].sw == nullptr) return fail(n, "@ below no switch");
      uint8_t device = 0, function = 0;
      if (!parse_device_function(words[at].substr(1), &device, &function))
        return fail(n, "bad downstream port " + words[at]);
      const Switch& sw = *levels[level - 1].sw;
      port = -1;
      for (size_t i = 0; i < sw.downstream.size(); ++i) {
        const DownstreamPort& d = levels[level - 1].ports[i];
        if (d.device == device && d.function == function) port = sw.downstream[i];
      }
      if (port < 0) return fail(n, "the switch has no downstream port " + words[at].substr(1));
      ++at;
    }
    if (at >= words.size()) return fail(n, "no command");
    const std::string command = words[at++];
    Level next;
    if (command == "chipset" && level == 0) {
      const std::string kind = at < words.size() ? words[at] : "";
      if (words.size() != at + 1 || (kind != "12" && kind != "28" && kind != "unknown"))
        return fail(n, "chipset takes one word: 12, 28 or unknown" +
                           (kind.empty() ? std::string() : ", not \"" + kind + "\"") +
                           (words.size() > at + 1 ? " and nothing after it" : ""));
      model.chipset(kind == "12" ? kTwelvePortChipset : kind == "28" ? kTwentyEightPortChipset : kUnknownChipset);
    } else if (command == "root" && level == 0) {
      uint8_t device = 0, function = 0;
      if (at >= words.size() || !parse_location(words[at], &device, &function))
        return fail(n, "root takes its location D.F first (device 0-1F, function 0-7, hexadecimal)" +
                           (at < words.size() ? ", not \"" + words[at] + "\"" : std::string()));
      ++at;
      PortOptions options;
      bool listed = false;
      bool padding = false;
      unsigned long buses = 0, memory = 0, io = 0, value = 0;
      for (; at < words.size(); ++at) {
        const std::string& w = words[at];
        std::string why;
        if (w == "hotplug") {
          options.hot_plug = true;
        } else if (w == "listed") {
          listed = true;
        } else if (number_word(w, kPort, &value, &why)) {
          options.port_number = static_cast<uint8_t>(value);
        } else if (number_word(w, kBridge, &value, &why)) {
          options.root_bridge = static_cast<uint8_t>(value);
        } else if (number_word(w, kBuses, &buses, &why) || number_word(w, kMemory, &memory, &why) ||
                   number_word(w, kIo, &io, &why)) {
          padding = true;
        } else {
          return fail(n, "unknown word \"" + w + "\" (root takes hotplug, listed, port=, bridge=, buses=, mem=, io=)");
        }
        if (!why.empty()) return fail(n, why);
      }
      const bool chipset = device >= 27 && device <= 29;
      const bool processor = device == 1 || device == 6;
      if (chipset && options.port_number == 0) return fail(n, "chipset root port without port= (1 to 28)");
      if (!chipset && options.port_number != 0)
        return fail(n, "port= is the number of a chipset root port (devices 1B, 1C, 1D), not of device " +
                           words[1].substr(0, words[1].find('.')));
      if (listed && chipset && options.port_number > 24)
        return fail(n, "listed needs port= from 1 to 24 (the chipset has 24 hot-plug switches), not " +
                           std::to_string(options.port_number));
      if (padding && !options.hot_plug && !listed)
        return fail(n, "buses=, mem= and io= are asked only of a hot-plug controller: add hotplug or listed");
      if (padding && !chipset && !(processor && function <= 3))
        return fail(n,
                    "buses=, mem= and io= have setup fields only for chipset root ports (devices 1B, 1C, 1D) and "
                    "processor root ports (devices 1 and 6, functions 0 to 3)");
      next.port = model.root_port(device, function, options);
      if (chipset) {
        setup.chipset_padding(options.port_number, static_cast<uint8_t>(buses), static_cast<uint16_t>(memory),
                              static_cast<uint8_t>(io));
        if (listed) setup.chipset_hot_plug(options.port_number - 1u);
      } else if (processor) {
        setup.processor_padding(function, static_cast<uint8_t>(buses), static_cast<uint16_t>(memory),
                                static_cast<uint8_t>(io));
        const unsigned k = device == 6 ? 3 : function;
        if (listed && k < 4) processor_switches[k] = 1;
        processor_block = true;
      }
    } else if (command == "switch" && port >= 0) {
      for (; at < words.size(); ++at) {
        std::string w = words[at];
        const bool hot_plug = w.back() == '+';
        if (hot_plug) w.pop_back();
        DownstreamPort d{0, hot_plug, 0};
        if (!parse_device_function(w, &d.device, &d.function)) return fail(n, "bad downstream port " + words[at]);
        for (const DownstreamPort& other : next.ports)
          if (other.device == d.device && other.function == d.function)
            return fail(n, "downstream port " + words[at] + " given twice");
        next.ports.push_back(d);
      }
      switches.push_back(model.add_switch(port, next.ports));
      next.sw = &switches.back();
    } else if (command == "endpoint" || command == "bridge") {
      uint8_t device = 0, function = 0;
      if (at < words.size() && !parse_device_function(words[at++], &device, &function))
        return fail(n, "bad location " + words[at - 1]);
      if (at < words.size()) return fail(n, "unknown word " + words[at]);
      if (command == "endpoint") {
        model.endpoint(port, device, function);
      } else {
        next.port = model.bridge(port, device, function);
      }
    } else {
      return fail(n, "cannot place '" + command + "' here");
    }
    levels.push_back(next);
  }
  if (processor_block)
    tables.processor_config = ports::config_block_table({ports::processor_port_block(processor_switches)});
  return true;
}

}  // namespace

bool build_topology(const std::vector<std::string>& lines, Model& model, ports::Setup& setup, ports::Tables& tables,
                    std::string* error, const std::string& source, size_t* failed_line) {
  return build_lines(lines, source, model, setup, tables, error, failed_line);
}

}  // namespace sim::pci
