// Strict parsing of counts given on the command line, shared by the tools.
#pragma once

// A whole number in 1..limit written with digits only; -1 if it is not one.
long parseCount(const char* text, long limit);
