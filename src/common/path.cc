/*
 * Works on file names as text, and asks platform() only for the current directory and for testing
 * and creating directories. Names pass through normalizeSeparators before they are split or built,
 * so the later steps look for "/" alone. Case is folded by ASCII arithmetic, independent of the
 * locale; other bytes compare exactly.
 */
#include "common/path.h"

#include <vector>

#include "common/platform.h"

namespace korvane {

std::string normalizeSeparators(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool isAbsolutePath(std::string_view name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\');
}

std::string fullPath(std::string_view name) {
  std::string path = normalizeSeparators(name);
  // Noted before the split, which drops empty parts and with them the final "/". In "/a/b", the
  // name "..\c\" becomes "/a/b/../c/" and then "/a/c/".
  bool trailing = !path.empty() && path.back() == '/';
  if (!isAbsolutePath(path)) {
    std::string cwd = platform().currentDirectory();
    path = cwd + (cwd.empty() || cwd.back() != '/' ? "/" : "") + path;
  }
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // At the root ".." has nothing to remove: "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // Returns before the trailing "/" is added, which would make "//" of the root.
  if (out.empty()) return "/";
  if (trailing) out += "/";
  return out;
}

std::string directoryPart(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return "";
  return normalizeSeparators(path.substr(0, slash + 1));
}

std::string fileNamePart(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

bool makeDirectories(std::string_view directory) {
  std::string path = normalizeSeparators(directory);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || platform().isDirectory(path)) return true;
  std::size_t pos = 0;
  while (true) {
    // Searching from pos + 1 skips a leading "/": "/a/b" tries "/a", then "/a/b". On the last
    // round slash is npos and the prefix is the whole path.
    std::size_t slash = path.find('/', pos + 1);
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && !platform().isDirectory(prefix)) {
      // The second test accepts a directory that something else created after the first one.
      if (!platform().makeDirectory(prefix) && !platform().isDirectory(prefix)) return false;
    }
    if (slash == std::string::npos) break;
    pos = slash;
  }
  return platform().isDirectory(path);
}

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// One part (name or extension) of an 8.3 wildcard: "?" matches one
// character, or nothing once the name part has ended; "*" the rest.
bool matchPart(std::string_view name, std::string_view pattern) {
  std::size_t i = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    char pc = pattern[p];
    if (pc == '*') return true;
    if (pc == '?') {
      if (i < name.size()) ++i;
      continue;
    }
    if (i >= name.size() || lowerAscii(name[i]) != lowerAscii(pc)) return false;
    ++i;
  }
  return i == name.size();
}

}  // namespace

bool matchesDosWildcard(std::string_view name, std::string_view pattern) {
  std::size_t nd = name.rfind('.');
  std::size_t pd = pattern.rfind('.');
  std::string_view nBase = nd == std::string_view::npos ? name : name.substr(0, nd);
  std::string_view nExt = nd == std::string_view::npos ? std::string_view() : name.substr(nd + 1);
  std::string_view pBase = pd == std::string_view::npos ? pattern : pattern.substr(0, pd);
  std::string_view pExt =
      pd == std::string_view::npos ? std::string_view() : pattern.substr(pd + 1);
  // Without a dot the pattern's extension is empty and matches only an empty one: "foo*" rejects
  // "foo.txt". "*" would do the same without this line, while "*.*" also takes names that have no
  // dot.
  if (pd == std::string_view::npos && pattern == "*") return true;  // "*" alone: every name
  return matchPart(nBase, pBase) && matchPart(nExt, pExt);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace korvane
