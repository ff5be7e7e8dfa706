// Shared set-up of the fuzz targets: a private scratch directory per
// process (never a fixed name in a shared temporary directory), a console
// that swallows the output, and a fresh run state per input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/output.h"
#include "run/run_state.h"

namespace korvane::fuzz {

inline const std::string& scratch() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/korvane-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) abort();
    return std::string(made);
  }();
  return dir;
}

inline std::string path(const std::string& name) { return scratch() + "/" + name; }

inline void writeBytes(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path(name).c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void writeText(const std::string& name, const std::string& text) {
  writeBytes(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every input starts from a fresh run state with the console captured.
class Input {
 public:
  Input() {
    resetRunState();
    console_.clear();
    setConsoleSink(&console_);
  }
  ~Input() {
    closeStatusLog();
    setConsoleSink(nullptr);
  }

 private:
  std::string console_;
};

}  // namespace korvane::fuzz
