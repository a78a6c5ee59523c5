// What the firmware test application shares between its files: the boot
// services it calls that the drivers never do (LoadImage, StartImage, the file
// system), the check lines, and the answer lines the host compares with dxe-host.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/system_table.h"

namespace fwtest {

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL (UEFI specification,
// "File Protocols"), the members used here.
struct EFI_FILE_PROTOCOL {
  // clang-format breaks function-pointer members after their name: kept as written.
  // clang-format off
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, const CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* This);
  void* Delete;
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  void* Write;
  void* GetPosition;
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* This, UINT64 Position);
  // clang-format on
};
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};
constexpr EFI_GUID kSimpleFileSystemGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr UINT64 EFI_FILE_MODE_READ = 1;

using LoadImageFn = EFI_STATUS(EFIAPI*)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL* DevicePath, void* SourceBuffer, UINTN SourceSize,
                                        EFI_HANDLE* ImageHandle);
using StartImageFn = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize, CHAR16** ExitData);

struct App {
  EFI_HANDLE image;
  EFI_SYSTEM_TABLE* st;
  EFI_BOOT_SERVICES* bs;
  EFI_RUNTIME_SERVICES* rt;
  EFI_HANDLE device;                      // the volume this application came from
  EFI_DEVICE_PATH_PROTOCOL* device_path;  // that volume's device path
  EFI_FILE_PROTOCOL* root;
  unsigned passed;
  unsigned failed;
};
extern constinit App app;

// "check <name>: pass" or "check <name>: FAIL <detail>"; returns `ok`.
bool check(const char* name, bool ok, const char* detail = "");
bool check_status(const char* name, EFI_STATUS got, EFI_STATUS want);

// Answer lines, one per value the host compares: "answer <key> <value>".
void answer_begin(const char* key);
void answer_status(const char* key, EFI_STATUS status);
void answer_hex(const char* key, const void* data, UINTN size);
void answer_number(const char* key, UINT64 value);

// Small helpers.
void copy(void* to, const void* from, UINTN size);
void zero(void* to, UINTN size);
bool same(const void* a, const void* b, UINTN size);
UINTN path_size(const EFI_DEVICE_PATH_PROTOCOL* path);  // with the end node; 0 when it runs past 4 KB
void* allocate(UINTN size);
void release(void* buffer);

// The volume's file `name` (a path like u"\\EFI\\drivers\\x.efi"): its device path
// (volume path + file node, in pool) and, when `bytes` is given, its contents (pool).
EFI_DEVICE_PATH_PROTOCOL* file_path(const CHAR16* name);
EFI_STATUS read_file(const CHAR16* name, void** bytes, UINTN* size);

// Variables, through the firmware's runtime services.
EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID& vendor, UINT32 attributes, const void* data, UINTN size);
// Prints "variable <name> <guid> <attributes> <hex>" or "variable <name> <guid> absent <status>".
void report_variable(const char* when, const CHAR16* name, const EFI_GUID& vendor);
void put_guid(const EFI_GUID& guid);

// PCI configuration space through ports 0xCF8/0xCFC.
UINT32 pci_read32(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg);
void pci_write32(UINT8 bus, UINT8 device, UINT8 function, UINT16 reg, UINT32 value);

// The parts of the run.
void prepare_platform();
void start_drivers();
void check_security_before_end_of_dxe();
void signal_group(const EFI_GUID& group);
void check_security_after_end_of_dxe();
void check_hotplug();
void report_variables_before_start();
void check_launch();
void check_after_ready_to_boot();

// Installed before the drivers start: the platform's own protocols.
void install_platform_protocols();

}  // namespace fwtest
