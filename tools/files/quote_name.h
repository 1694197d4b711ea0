// Names and texts from outside (file names, header attributes) shown in a
// one-line message the way GNU tools show them: a control character never
// reaches the terminal raw, so no name can split a message or send escapes.
#pragma once

#include <string>

// 'name', or for a name holding a control character or a single quote the
// shell's form of it, as GNU tools quote: 'a'$'\n''b', 'it'\''s'.
std::string quoted(const std::string& name);

// The name as it is when it holds no control character or single quote,
// quoted() otherwise: for names shown without quotes ("part.exr: truncated").
std::string shownName(const std::string& name);

// A whole message with each control character written as '$'\n'' (and so on):
// a name quoted as 'a<LF>b' comes out as GNU tools show it, 'a'$'\n''b'. The
// last guard before a message is printed.
std::string escapeControls(const std::string& message);
