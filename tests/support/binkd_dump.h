// What "binkd -d" shows of the node lines it read, for tests that check a
// node file with binkd itself.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace korvane {

// The node section of "binkd -d": the address (binkd shows at most 20
// characters of it) and the hosts of every node.
inline std::map<std::string, std::string> binkdNodes(const std::string& dump) {
  std::map<std::string, std::string> nodes;
  std::istringstream in(dump);
  std::string line;
  bool inNodes = false;
  while (std::getline(in, line)) {
    if (line.rfind("node ", 0) == 0) {
      inNodes = true;
      continue;
    }
    if (!inNodes) continue;
    if (line.rfind("    ", 0) != 0) break;
    std::istringstream fields(line);
    std::string address, hosts;
    fields >> address >> hosts;
    nodes[address] = hosts;
  }
  return nodes;
}

}  // namespace korvane
