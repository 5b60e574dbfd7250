// Device interfaces: registration gives a symbolic link per (device, class, reference string);
// enabling publishes it for OpenDevice and EnabledInterfaces. Registration outlives the device
// (as it stays in the real registry); a link whose device is gone no longer resolves.
#include "Execution.h"
#include "IoInternal.h"

#include <algorithm>
#include <cstring>

namespace kernel::internal {

namespace {

// Entries are added by IoRegisterDeviceInterface and dropped only by ResetInterfaces. The link is
// the key, compared without regard to case, so registering it again finds the entry already there.
struct Interface {
    std::u16string link;
    GUID guid;
    PDEVICE_OBJECT pdo;   // null once the device is gone
    bool enabled;
};

struct Table {
    std::mutex mutex;   // taken before IoLock, never inside it
    std::vector<Interface> entries;
};

Table& T()
{
    static auto* table = new Table;   // never destroyed: reachable from exit hooks
    return *table;
}

// The pointer leads into the vector, so it is good only while the mutex stays held: a later
// registration may move the entries.
Interface* Find(const std::u16string& link)   // under T().mutex
{
    for (Interface& entry : T().entries)
        if (EqualNoCase(entry.link, link)) return &entry;
    return nullptr;
}

}  // namespace

// The entry stays, so its link can be given a device again. Clearing enabled as well means that a
// later registration is not published until the interface is enabled anew.
void ForgetInterfacesOf(PDEVICE_OBJECT pdo)
{
    std::lock_guard lock(T().mutex);
    for (Interface& entry : T().entries)
        if (entry.pdo == pdo) {
            entry.pdo = nullptr;
            entry.enabled = false;
        }
}

// An unknown link, a disabled interface and a device that is gone all give null.
PDEVICE_OBJECT ReferenceInterfaceDevice(const std::u16string& symbolicLink)
{
    std::lock_guard lock(T().mutex);
    const Interface* entry = Find(symbolicLink);
    if (!entry || !entry->enabled || !entry->pdo) return nullptr;
    // Taken before the mutex is released, so ForgetInterfacesOf cannot clear the entry between the
    // check and the reference. The caller owes a ReleaseDevice.
    ReferenceDevice(entry->pdo);
    return entry->pdo;
}

void ResetInterfaces()
{
    std::lock_guard lock(T().mutex);
    T().entries.clear();
}

}  // namespace kernel::internal

namespace kernel {

std::vector<std::u16string> EnabledInterfaces(const GUID& interfaceClass)
{
    using namespace internal;
    std::lock_guard lock(T().mutex);
    std::vector<std::u16string> links;
    for (const Interface& entry : T().entries)
        if (entry.enabled && std::memcmp(&entry.guid, &interfaceClass, sizeof(GUID)) == 0) links.push_back(entry.link);
    return links;
}

}  // namespace kernel

using namespace kernel;
using namespace kernel::internal;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    if (!InterfaceClassGuid || !SymbolicLinkName) return STATUS_INVALID_PARAMETER;
    if (ReferenceString && !ValidUnicodeString(ReferenceString)) return STATUS_INVALID_PARAMETER;
    std::u16string instancePath;
    {
        // The path is copied out because the record may be read only under IoLock. The lock is
        // dropped again before the table's mutex is taken, which keeps the order stated at Table.
        std::lock_guard lock(IoLock());
        const PdoRecord* pdo = PdoOf(PhysicalDeviceObject);
        if (!pdo) return STATUS_INVALID_DEVICE_REQUEST;
        instancePath = pdo->instancePath;
    }
    // \??\<instance path with '#' for '\'>#{class}[\reference]
    std::replace(instancePath.begin(), instancePath.end(), u'\\', u'#');
    std::u16string link = u"\\??\\" + instancePath + u"#" + GuidText(*InterfaceClassGuid, false);
    if (const std::u16string reference = TextOf(ReferenceString); !reference.empty()) link += u"\\" + reference;
    {
        std::lock_guard lock(T().mutex);
        // A known link only gets its device replaced and keeps its enabled state; a new one starts
        // disabled.
        if (Interface* entry = Find(link))
            entry->pdo = PhysicalDeviceObject;
        else
            T().entries.push_back(Interface{link, *InterfaceClassGuid, PhysicalDeviceObject, false});
    }
    // The entry is in the table by now, whatever status this returns.
    return AllocateUnicodeString(SymbolicLinkName, link.data(), link.size());
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    kernel::exec::RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    if (!ValidUnicodeString(SymbolicLinkName)) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(T().mutex);
    Interface* entry = Find(TextOf(SymbolicLinkName));
    if (!entry) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Only enabling needs a live device; disabling an interface whose device is gone succeeds.
    if (Enable && !entry->pdo) return STATUS_NO_SUCH_DEVICE;
    entry->enabled = Enable != FALSE;
    return STATUS_SUCCESS;
}
