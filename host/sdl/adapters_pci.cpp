// Display adapters on Linux: the display-class PCI devices (class 0x03xx),
// named by vendor and device as pciutils names them.
extern "C" {
#include <pci/pci.h>
}
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "../platform.h"

// libpci reports fatal errors (no way to reach the bus) through a handler that
// must not return; a machine without PCI access simply has no adapters.
static jmp_buf pciFailure;
static void pciError(char*, ...) {
    longjmp(pciFailure, 1);
}
static void pciQuiet(char*, ...) {}

int enumDisplayAdapter(unsigned index, char* description) {
    pci_access* access = pci_alloc();
    if (!access) return 0;
    access->error = pciError;
    access->warning = pciQuiet;
    if (setjmp(pciFailure)) return 0;
    pci_init(access);
    pci_scan_bus(access);
    unsigned found = 0;
    int result = 0;
    for (pci_dev* dev = access->devices; dev; dev = dev->next) {
        pci_fill_info(dev, PCI_FILL_IDENT | PCI_FILL_CLASS);
        if ((dev->device_class >> 8) != PCI_BASE_CLASS_DISPLAY) continue;
        if (found++ != index) continue;
        char name[256];
        const char* text = pci_lookup_name(access, name, sizeof name, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE,
                                           dev->vendor_id, dev->device_id);
        snprintf(description, ADAPTER_NAME_SIZE, "%s", text ? text : "");
        result = 1;
        break;
    }
    pci_cleanup(access);
    return result;
}
