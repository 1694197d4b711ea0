// Named sections that group code and data by role in the executable:
// .introSh shader compilation, .introIn initialisation and the distance
// transform, .introFr window, main loop and frame, .fragSha and .ppShade the two
// shader texts, .introSt console strings and small state.
// GCC gives a section the flags of the first object placed in it, so in files
// that mix them the writable objects are defined before the constant ones.
#pragma once

#if defined(_MSC_VER)
#pragma section(".introSt", read, write)
#pragma section(".introIn", read, write)
#pragma section(".fragSha", read, write)
#pragma section(".ppShade", read, write)
#define SECTION_CODE(name) __declspec(code_seg(name))
#define SECTION_DATA(name) __declspec(allocate(name))
#else
#define SECTION_CODE(name) __attribute__((section(name)))
#define SECTION_DATA(name) __attribute__((section(name)))
#endif
