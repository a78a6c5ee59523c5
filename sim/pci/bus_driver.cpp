#include "sim/pci/bus_driver.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "common/device_path.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"
#include "sim/text.h"

namespace sim::pci {
namespace {

// Only root ports are candidates. Sizes are compared first, so memcmp reads no further than both
// paths reach.
Node node_with_path(Model& model, const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINTN size = device_path::size(path);
  for (Node root : model.roots()) {
    const std::vector<uint8_t> bytes = model.device_path(root);
    if (bytes.size() == size && std::memcmp(bytes.data(), path, size) == 0) return root;
  }
  return -1;
}

PaddingAnswer ask(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol, Model& model, Node node, int depth) {
  PaddingAnswer a{};
  a.node = node;
  a.depth = depth;
  a.path = model.path_text(node);
  a.address = model.address(node) & 0xFFFFFFFFull;  // the bus driver does not know the root bridge bit
  std::vector<uint8_t> path = model.device_path(node);
  void* padding = nullptr;
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
  a.state = 0;
  a.status = protocol->GetResourcePadding(protocol, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), a.address,
                                          &a.state, &padding, &attributes);
  a.attributes = attributes;
  if (!EFI_ERROR(a.status) && padding != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(padding);
    const Pool::Block* block = current().pool.find(padding);
    const size_t size = block != nullptr ? block->size : 0;
    a.bytes.assign(bytes, bytes + size);
    a.decoded = decode_padding(a.bytes.data(), a.bytes.size());
    a.summary = summarize(a.decoded);
    current().boot_services()->FreePool(padding);
  }
  return a;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::RootPort: return "root port";
    case Kind::Upstream: return "switch";
    case Kind::Downstream: return "downstream port";
    case Kind::Endpoint: return "endpoint";
    default: return "bridge";
  }
}

}  // namespace

// The pointer refers into the answers vector and is valid only until that vector changes or goes
// away.
const PaddingAnswer* Enumeration::find(Node node) const {
  for (const PaddingAnswer& a : answers)
    if (a.node == node) return &a;
  return nullptr;
}

Enumeration enumerate(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* protocol, Model& model) {
  Enumeration e;
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  e.list_status = protocol->GetRootHpcList(protocol, &count, &list);
  // A failed list call skips this loop, but the padding walk below still runs.
  for (UINTN i = 0; !EFI_ERROR(e.list_status) && i < count; ++i) {
    RootHpc r{};
    // This compares the two pointers, not the bytes behind them.
    r.same_paths = list[i].HpcDevicePath == list[i].HpbDevicePath;
    r.node = node_with_path(model, list[i].HpcDevicePath);
    // The path is named by the root port whose bytes it matches exactly.
    const UINTN size = device_path::size(list[i].HpcDevicePath);
    r.path = r.node >= 0 ? model.path_text(r.node) : "unknown path " + hex(list[i].HpcDevicePath, size);
    const uint64_t address = r.node >= 0 ? model.address(r.node) : 0;
    // A controller that matches no root port is still initialised, with address 0.
    r.init_status = protocol->InitializeRootHpc(protocol, list[i].HpcDevicePath, address, nullptr, &r.init_state);
    e.root_hpcs.push_back(r);
  }
  std::function<void(Node, int)> walk = [&](Node node, int depth) {
    const Kind kind = model.kind(node);
    // Root ports are asked whether or not they are hot-plug; downstream ports only when they are.
    // The answer is stored before descending, which keeps parents ahead of children.
    if (kind == Kind::RootPort || (kind == Kind::Downstream && model.hot_plug(node)))
      e.answers.push_back(ask(protocol, model, node, depth));
    for (Node child : model.children(node)) walk(child, depth + 1);
  };
  for (Node root : model.roots()) walk(root, 0);
  return e;
}

std::string padding_tree(const Enumeration& e, Model& model) {
  std::string out;
  std::function<void(Node, int)> walk = [&](Node node, int depth) {
    const Kind kind = model.kind(node);
    if (kind == Kind::Endpoint) return;
    const Location l = model.location(node);
    char line[256];
    const std::string name = depth == 0 ? model.path_text(node) : kind_name(kind);
    std::snprintf(line, sizeof line, "%*s%s %02X:%02X.%X%s", 2 * depth, "", name.c_str(), l.bus, l.device, l.function,
                  model.hot_plug(node) ? " hot-plug" : "");
    out += line;
    if (const PaddingAnswer* a = e.find(node)) {
      out += ": ";
      out += EFI_ERROR(a->status) ? status_name(a->status) : describe(a->summary);
    }
    out += "\n";
    for (Node child : model.children(node)) walk(child, depth + 1);
  };
  for (Node root : model.roots()) walk(root, 0);
  return out;
}

}  // namespace sim::pci
