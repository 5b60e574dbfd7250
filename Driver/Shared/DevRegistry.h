// Registry routines and the device-name check; both drivers compile these unchanged.
#pragma once

#include "Kernel/Wdm.h"

// Maker's keys.
#define DEV_DEVICE_LIST_KEY u"\\Registry\\Machine\\Software\\Marvid\\DeviceList"
#define DEV_LEGACY_CLASS_KEY u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Class\\Marvid"
#define DEV_CLASS_ROOT_KEY u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"

// Key handles: NULL on failure. Root NULL takes Path as absolute.
HANDLE DevOpenKey(HANDLE Root, PCWSTR Path);
HANDLE DevCreateKey(HANDLE Root, PCWSTR Path);

BOOLEAN DevQueryRegistryDword(HANDLE Key, PCWSTR ValueName, PULONG Value);
// Copies the value's text and a terminating zero into Buffer of BufferSize bytes; FALSE when
// the value is missing or does not fit.
BOOLEAN DevQueryRegistryString(HANDLE Key, PCWSTR ValueName, PWCHAR Buffer, ULONG BufferSize);
BOOLEAN DevSetRegistryDword(HANDLE Key, PCWSTR ValueName, ULONG Value);
BOOLEAN DevSetRegistryString(HANDLE Key, PCWSTR ValueName, PCWSTR Text);

// 1 when no device of the setup class uses Name (a stale DeviceList entry of that name is then
// deleted), 0 when one does.
ULONG DevCheckDeviceNameFree(PCWSTR Name);

// Calls Visit with every device name the driver keys of the setup class hold (a key's
// DeviceName, or DeviceName0 .. DeviceName7 when it has none) until Visit returns TRUE.
typedef BOOLEAN (*DEV_NAME_VISITOR)(PCWSTR Name, PVOID Context);
VOID DevEnumerateNamesInUse(DEV_NAME_VISITOR Visit, PVOID Context);

// Opens the device setup class key, or the maker's legacy class key when it does not exist.
HANDLE DevOpenClassKey();
