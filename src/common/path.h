// Path conventions: "\" and "/" both separate on input, names are built and
// printed with "/". There are no drive letters ("C:" is part of a name). A
// name is absolute when it begins with a separator; relative names are
// resolved against the current directory lexically ("." and ".." folded,
// symlinks not resolved).
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Every "\" becomes "/".
std::string normalizeSeparators(std::string_view name);
bool isAbsolutePath(std::string_view name);
// The absolute, lexically folded form of a name (separators normalised).
std::string fullPath(std::string_view name);
// The directory part including its final "/", or "" when there is none.
std::string directoryPart(std::string_view path);
// The part after the last "/".
std::string fileNamePart(std::string_view path);
// Creates every missing directory along the name (which may end in "/").
bool makeDirectories(std::string_view directory);
// DOS wildcard match of one file name against a pattern, ASCII case ignored:
// "?" matches one character or nothing at the end of a name part, "*" the
// rest of the part; the parts are split at the last ".".
bool matchesDosWildcard(std::string_view name, std::string_view pattern);
// ASCII case-insensitive equality.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool endsWithIgnoreCase(std::string_view text, std::string_view suffix);
std::string toUpperAscii(std::string_view text);

}  // namespace korvane
