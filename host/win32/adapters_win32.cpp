// Display adapters on Windows: EnumDisplayDevicesA over the display devices,
// each described by its adapter's DeviceString (at most 127 characters).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

#include "../platform.h"
#include "../sections.h"

static_assert(sizeof(DISPLAY_DEVICEA) == 424, "DISPLAY_DEVICEA is 424 bytes");
static_assert(sizeof(((DISPLAY_DEVICEA*)0)->DeviceString) == ADAPTER_NAME_SIZE,
              "DeviceString fits the adapter name buffer");

// One record reused for every step of the enumeration.
SECTION_DATA(".introSt") static DISPLAY_DEVICEA dd;

SECTION_CODE(".introFr") int enumDisplayAdapter(unsigned index, char* description) {
    memset(&dd, 0, sizeof dd);
    dd.cb = sizeof dd;
    if (!EnumDisplayDevicesA(NULL, index, &dd, EDD_GET_DEVICE_INTERFACE_NAME)) return 0;
    memcpy(description, dd.DeviceString, ADAPTER_NAME_SIZE - 1);
    description[ADAPTER_NAME_SIZE - 1] = '\0';
    return 1;
}
