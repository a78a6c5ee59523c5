#include "sim/protocols.h"

#include <algorithm>
#include <cstring>

#include "common/device_path.h"
#include "sim/events.h"
#include "sim/pool.h"

namespace sim {

// Compares addresses without dereferencing the argument, so null, stale or arbitrary values may be
// passed in and give null.
Handle* Protocols::lookup(EFI_HANDLE handle) const {
  for (const auto& h : handles_)
    if (h.get() == handle && !h->removed) return h.get();
  return nullptr;
}

bool Protocols::is_handle(EFI_HANDLE handle) const { return lookup(handle) != nullptr; }

// The handle starts without protocols but not removed, so lookup accepts it at once. The vector
// holds owning pointers, so the returned address stays valid as more handles are added.
EFI_HANDLE Protocols::new_handle() {
  handles_.push_back(std::make_unique<Handle>());
  return handles_.back().get();
}

// The result points into the handle's own vector: installing or uninstalling on that handle
// invalidates it. install refuses a second entry with the same GUID, so the first match is the
// only one.
const ProtocolEntry* Protocols::entry(EFI_HANDLE handle, const EFI_GUID& guid) const {
  Handle* h = lookup(handle);
  if (h == nullptr) return nullptr;
  for (const ProtocolEntry& p : h->protocols)
    if (guid_equal(p.guid, guid)) return &p;
  return nullptr;
}

// Null means either that the protocol is absent or that it was installed with a null interface;
// entry tells the two apart.
void* Protocols::find(EFI_HANDLE handle, const EFI_GUID& guid) const {
  const ProtocolEntry* p = entry(handle, guid);
  return p == nullptr ? nullptr : p->interface;
}

// Returns a snapshot in creation order, so the caller may change the database while walking the
// result.
std::vector<EFI_HANDLE> Protocols::handles_with(const EFI_GUID& guid) const {
  std::vector<EFI_HANDLE> out;
  for (const auto& h : handles_) {
    if (h->removed) continue;
    for (const ProtocolEntry& p : h->protocols)
      if (guid_equal(p.guid, guid)) out.push_back(h.get());
  }
  return out;
}

void Protocols::notify(const EFI_GUID& guid, EFI_HANDLE handle) {
  // Queue the handle for every registration first, then signal: a notification
  // may register or install more. No heap state is held across the signals,
  // because a notification may halt the platform, which unwinds past this frame.
  const size_t count = registrations_.size();
  for (size_t i = 0; i < count; ++i)
    if (guid_equal(registrations_[i]->guid, guid)) registrations_[i]->fresh.push_back(handle);
  // Indexing rather than iterators, because a notification may register another event and move the
  // vector's storage. Registrations added meanwhile lie past count and are not signalled here;
  // register_notify queues the existing handles for them itself.
  for (size_t i = 0; i < count; ++i)
    if (guid_equal(registrations_[i]->guid, guid)) events_.signal(registrations_[i]->event);
}

// A null *handle asks for a new handle, which is written back; otherwise the handle must be live
// and must not carry the GUID yet.
EFI_STATUS Protocols::install(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = nullptr;
  if (*handle == nullptr) {
    *handle = new_handle();
    h = lookup(*handle);
  } else {
    h = lookup(*handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    if (entry(*handle, guid) != nullptr) return EFI_INVALID_PARAMETER;
  }
  // The entry has to be in place before notify, since a notification that runs during the signal
  // looks the protocol up on this handle.
  h->protocols.push_back({guid, interface});
  notify(guid, *handle);
  return EFI_SUCCESS;
}

// A first pass checks every device path before anything is installed, so a duplicate path leaves
// the database and *handle untouched. The second pass installs one pair at a time and undoes its
// work on failure.
EFI_STATUS Protocols::install_multiple(EFI_HANDLE* handle,
                                       const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& [guid, interface] : pairs) {
    if (!guid_equal(*guid, EFI_DEVICE_PATH_PROTOCOL_GUID)) continue;
    const auto* path = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(interface);
    const UINTN size = device_path::size(path);
    for (EFI_HANDLE h : handles_with(EFI_DEVICE_PATH_PROTOCOL_GUID)) {
      const auto* other = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(find(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
      // Equal sizes are required before the bytes are compared, which keeps memcmp within both
      // paths. A size of zero never counts as a duplicate.
      if (size != 0 && device_path::size(other) == size && std::memcmp(other, path, size) == 0)
        return EFI_ALREADY_STARTED;
    }
  }
  // The firmware installs them at TPL_NOTIFY: TPL_CALLBACK notifications of the
  // first protocol run only once all of them are on the handle.
  const EFI_TPL saved = events_.raise_tpl(TPL_NOTIFY);
  // Must be read before the first install, which fills in *handle.
  const bool fresh = *handle == nullptr;
  std::vector<std::pair<const EFI_GUID*, void*>> done;
  EFI_STATUS result = EFI_SUCCESS;
  for (const auto& [guid, interface] : pairs) {
    result = install(handle, *guid, interface);
    if (EFI_ERROR(result)) {
      // Example: the same GUID twice for a new handle. The first pair goes on, the second fails
      // with EFI_INVALID_PARAMETER, the first is taken off again, the emptied handle is marked
      // removed and *handle returns to null. Registrations may still have it queued; they drop it
      // when read.
      for (const auto& [installed_guid, installed] : done) uninstall(*handle, *installed_guid, installed);
      if (fresh) *handle = nullptr;
      break;
    }
    done.emplace_back(guid, interface);
  }
  // Reached after a failure as well, because the loop breaks instead of returning; otherwise the
  // raised TPL would stay in force.
  events_.restore_tpl(saved);
  return result;
}

// Both the GUID and the old pointer must match. Passing the same pointer as old and new still
// notifies, which lets a caller announce changed contents.
EFI_STATUS Protocols::reinstall(EFI_HANDLE handle, const EFI_GUID& guid, void* old_interface, void* new_interface) {
  Handle* h = lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  for (ProtocolEntry& p : h->protocols) {
    if (guid_equal(p.guid, guid) && p.interface == old_interface) {
      p.interface = new_interface;
      // Nothing may touch p or continue the loop after this call: a notification can install or
      // uninstall on the same handle and invalidate the reference.
      notify(guid, handle);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The interface pointer must match along with the GUID. No event is signalled, and queued
// registrations are left alone because their readers check that the protocol is still there.
EFI_STATUS Protocols::uninstall(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  Handle* h = lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(h->protocols.begin(), h->protocols.end(),
                         [&](const ProtocolEntry& p) { return guid_equal(p.guid, guid) && p.interface == interface; });
  if (it == h->protocols.end()) return EFI_NOT_FOUND;
  h->protocols.erase(it);
  if (h->protocols.empty()) h->removed = true;  // the handle is gone once its last protocol is
  return EFI_SUCCESS;
}

// An unknown handle gives EFI_INVALID_PARAMETER, a live one without the protocol EFI_UNSUPPORTED;
// *interface is null in both cases.
EFI_STATUS Protocols::handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  const ProtocolEntry* p = entry(handle, guid);
  if (p == nullptr) return EFI_UNSUPPORTED;
  *interface = p->interface;
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::register_notify(const EFI_GUID& guid, EFI_EVENT event, void** registration) {
  if (registration == nullptr || events_.find(event) == nullptr) return EFI_INVALID_PARAMETER;
  auto r = std::make_unique<Registration>();
  r->guid = guid;
  r->event = event;
  // As the DXE core does, a fresh registration reports the handles that already
  // carry the protocol too (without signalling the event), so a notify function
  // signalled once at registration sees every existing instance.
  for (EFI_HANDLE h : handles_with(guid)) r->fresh.push_back(h);
  *registration = r.get();
  // The token given out is the registration's address. It survives growth of the vector because
  // the vector owns pointers, not the registrations themselves.
  registrations_.push_back(std::move(r));
  return EFI_SUCCESS;
}

// With consume false a register-notify search only peeks. Example: the queue holds A and B, and A
// has lost the protocol. A peek drops A and returns B but leaves it queued; a following consuming
// call returns B and removes it. The key is only compared by address, so an unknown one yields
// nothing.
std::vector<EFI_HANDLE> Protocols::matching(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key,
                                            bool consume) {
  std::vector<EFI_HANDLE> out;
  switch (type) {
    case AllHandles:
      for (const auto& h : handles_)
        if (!h->removed) out.push_back(h.get());
      break;
    case ByProtocol:
      if (guid != nullptr) out = handles_with(*guid);
      break;
    case ByRegisterNotify:
      for (auto& r : registrations_) {
        if (r.get() != key) continue;
        // One handle per call, as the firmware hands them out; handles that lost
        // the protocol since are dropped.
        while (!r->fresh.empty()) {
          EFI_HANDLE h = r->fresh.front();
          const bool still_there = entry(h, r->guid) != nullptr;
          if (consume || !still_there) r->fresh.pop_front();
          if (still_there) {
            out.push_back(h);
            break;
          }
        }
      }
      break;
  }
  return out;
}

// Peeks first and consumes only once the result can be delivered, so a call that fails for lack of
// room does not lose a pending handle. Example with 8-byte handles: three matches need 24 bytes,
// so a size of 16 comes back as 24 with EFI_BUFFER_TOO_SMALL.
EFI_STATUS Protocols::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* buffer_size,
                                    EFI_HANDLE* buffer) {
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  if (type == ByProtocol && guid == nullptr) return EFI_INVALID_PARAMETER;
  if (type == ByRegisterNotify && key == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found = matching(type, guid, key, false);
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;  // room enough, but nowhere to put them
  // Takes off the queue the handle that was just peeked; nothing runs in between, so the result
  // can be ignored.
  if (type == ByRegisterNotify) matching(type, guid, key, true);
  std::copy(found.begin(), found.end(), buffer);
  *buffer_size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* count,
                                           EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  if (type == ByProtocol && guid == nullptr) return EFI_INVALID_PARAMETER;
  if (type == ByRegisterNotify && key == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found = matching(type, guid, key, false);
  if (found.empty()) return EFI_NOT_FOUND;
  void* memory = nullptr;
  EFI_STATUS s = pool_.allocate(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &memory);
  if (EFI_ERROR(s)) return s;  // a registration's handle stays pending when the buffer could not be had
  if (type == ByRegisterNotify) matching(type, guid, key, true);
  std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE*>(memory));
  *count = found.size();
  *buffer = static_cast<EFI_HANDLE*>(memory);
  return EFI_SUCCESS;
}

// With a registration, its own GUID decides and the guid argument is not used. Without one, the
// oldest live handle carrying the protocol wins, and repeated calls give the same answer.
EFI_STATUS Protocols::locate_protocol(const EFI_GUID& guid, void* registration, void** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    // The next handle installed since the registration that still carries it.
    for (auto& r : registrations_) {
      if (r.get() != registration) continue;
      while (!r->fresh.empty()) {
        EFI_HANDLE h = r->fresh.front();
        // Removed before the check, so stale handles are discarded and each successful call moves
        // on to the next one.
        r->fresh.pop_front();
        if (const ProtocolEntry* p = entry(h, r->guid)) {
          *interface = p->interface;
          return EFI_SUCCESS;
        }
      }
      return EFI_NOT_FOUND;
    }
    return EFI_NOT_FOUND;
  }
  for (const auto& h : handles_) {
    if (h->removed) continue;
    for (const ProtocolEntry& p : h->protocols) {
      if (guid_equal(p.guid, guid)) {
        *interface = p.interface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// The handle whose device path is the longest whole-node prefix of *path among
// the handles carrying the protocol; *path moves past the matched part.
EFI_STATUS Protocols::locate_device_path(const EFI_GUID& guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
  if (path == nullptr || *path == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN source_size = device_path::size(*path);
  if (source_size == 0) return EFI_INVALID_PARAMETER;
  // The end node is left out, so a shorter path can match as a prefix. Example: a 22-byte source
  // has 18 bytes of nodes; a handle with a 16-byte path has 12, and if those agree *path moves on
  // by 12.
  const UINTN source_nodes = source_size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EFI_HANDLE best = nullptr;
  UINTN best_size = 0;
  bool found = false;
  for (EFI_HANDLE h : handles_with(guid)) {
    auto* own = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(find(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr) continue;
    const UINTN own_size = device_path::size(own);
    // Also keeps the subtraction below from wrapping around.
    if (own_size == 0) continue;
    const UINTN own_nodes = own_size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (own_nodes > source_nodes || std::memcmp(own, *path, own_nodes) != 0) continue;
    // A tie keeps the older handle. The found flag lets a path with only an end node, zero node
    // bytes, match when nothing longer does.
    if (!found || own_nodes > best_size) {
      best = h;
      best_size = own_nodes;
      found = true;
    }
  }
  if (!found) return EFI_NOT_FOUND;
  // Checked only after a match, so a search without one reports EFI_NOT_FOUND even for a null
  // device. *path is unchanged on every failure.
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*path) + best_size);
  return EFI_SUCCESS;
}

}  // namespace sim
