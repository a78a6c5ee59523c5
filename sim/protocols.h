// The handle and protocol database: installation, lookup, notification and
// LocateDevicePath with UEFI semantics.
#pragma once

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "common/uefi/system_table.h"

namespace sim {

class Events;
class Pool;

struct ProtocolEntry {
  EFI_GUID guid;
  void* interface;
};

struct Handle {
  std::vector<ProtocolEntry> protocols;
  bool removed = false;
};

// One RegisterProtocolNotify registration: its protocol, its event and the
// handles not yet handed out by LocateHandle/LocateProtocol: those that carried
// the protocol at registration, then those installed since.
struct Registration {
  EFI_GUID guid;
  EFI_EVENT event;
  std::deque<EFI_HANDLE> fresh;
};

class Protocols {
 public:
  Protocols(Events& events, Pool& pool) : events_(events), pool_(pool) {}

  EFI_STATUS install(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface);
  // All or nothing; EFI_ALREADY_STARTED when a device path among them is already
  // on some handle, as InstallMultipleProtocolInterfaces does.
  EFI_STATUS install_multiple(EFI_HANDLE* handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs);
  EFI_STATUS reinstall(EFI_HANDLE handle, const EFI_GUID& guid, void* old_interface, void* new_interface);
  EFI_STATUS uninstall(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface);
  EFI_STATUS register_notify(const EFI_GUID& guid, EFI_EVENT event, void** registration);
  EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* buffer_size,
                           EFI_HANDLE* buffer);
  EFI_STATUS locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* count,
                                  EFI_HANDLE** buffer);
  EFI_STATUS locate_protocol(const EFI_GUID& guid, void* registration, void** interface);
  EFI_STATUS locate_device_path(const EFI_GUID& guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);

  // Host-side conveniences.
  EFI_HANDLE new_handle();  // an empty handle kept alive until removed
  void* find(EFI_HANDLE handle, const EFI_GUID& guid) const;
  const ProtocolEntry* entry(EFI_HANDLE handle, const EFI_GUID& guid) const;
  bool is_handle(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> handles_with(const EFI_GUID& guid) const;
  const std::vector<std::unique_ptr<Handle>>& all() const { return handles_; }

 private:
  Handle* lookup(EFI_HANDLE handle) const;
  void notify(const EFI_GUID& guid, EFI_HANDLE handle);
  std::vector<EFI_HANDLE> matching(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, bool consume);

  Events& events_;
  Pool& pool_;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<std::unique_ptr<Registration>> registrations_;
};

}  // namespace sim
