// Strict parsing of counts given on the command line, shared by the tools.
#pragma once

// A whole number in 1..limit written with digits only; -1 if it is not one.
long parseCount(const char* text, long limit);

#include <string>

// The option getopt_long just refused, as the user wrote it: "-z" for an
// unknown short option, even inside a group such as "-zq"; "--name" for a long
// one, without any "=value". Call right after getopt_long returned '?' or ':'
// (missingValue) with the same argv.
std::string refusedOption(char* const* argv, bool missingValue);
