// Identities the package shares between the drivers, the installer's class and the API
// library: the device interface the library opens, and the device setup class whose driver
// keys hold each board's "DeviceName".
#pragma once

#include "Base/Types.h"

// Device interface of both drivers.
inline constexpr GUID GUID_DEVINTERFACE_VANQ = {0x4274b5ad, 0xb361, 0x4b12, {0x8c, 0x62, 0x54, 0x38, 0xfc, 0x08, 0xcf, 0xad}};

// Device setup class of the boards; driver keys are "{class guid}\NNNN" under
// \Registry\Machine\System\CurrentControlSet\Control\Class.
inline constexpr GUID GUID_DEVCLASS_VANQ = {0x4dd435ac, 0x4147, 0x4e5f, {0xb7, 0xa7, 0x84, 0x5a, 0x04, 0x5d, 0x3f, 0x9e}};
inline constexpr const char16_t* VANQ_CLASS_GUID_TEXT = u"{4DD435AC-4147-4E5F-B7A7-845A045D3F9E}";
