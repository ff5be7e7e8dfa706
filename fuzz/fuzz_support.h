// Shared set-up of the fuzz targets: every input runs on a memory platform
// of its own, made for it and gone after it, so that no input depends on
// what an earlier one left; a console that swallows the output; and a
// fresh run state.
//
// Fuzz input reaches paths (a configuration names its status log, archiver
// file and directories), and none of them can reach the real disk: the
// program touches files only through the platform, and the memory platform
// has no way to the disk. It starts no program either, and its waits take
// no time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/memory_platform.h"
#include "common/platform.h"
#include "run/output.h"
#include "run/run_state.h"

namespace korvane::fuzz {

// The current directory of every input, where its files are made.
inline const std::string kDirectory = "/fuzz";
// 15 June 2026, 12:00 UTC: every input runs at the same moment.
inline constexpr uint32_t kNow = 1781524800;

inline std::string path(const std::string& name) { return kDirectory + "/" + name; }

inline void writeBytes(const std::string& name, const uint8_t* data, size_t size) {
  std::unique_ptr<File> file = platform().open(path(name), Access::Write, Share::DenyNone);
  if (!file || (size && !file->write(data, size)) || !file->close()) std::abort();
}

inline void writeText(const std::string& name, std::string_view text) {
  writeBytes(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The whole file; false when it cannot be read.
inline bool readFile(const std::string& name, std::string& out) {
  out.clear();
  std::unique_ptr<File> file = platform().open(name, Access::Read, Share::DenyNone);
  if (!file) return false;
  out.resize(static_cast<std::size_t>(file->size()));
  return file->read(out.data(), out.size()) == static_cast<int64_t>(out.size());
}

// Every input starts in an empty directory of a memory platform of its own
// and a fresh run state with the console captured.
class Input {
 public:
  Input() : previous_(setPlatform(&memory_)) {
    if (!memory_.makeDirectory(kDirectory) || !memory_.changeDirectory(kDirectory)) std::abort();
    resetRunState();
    setConsoleSink(&console_);
  }
  // The input's run ends as a run of the program does, and what it left in
  // the run state goes with it: memory kept from one input to the next (a
  // status log held, and with it the whole memory platform) looks like a
  // leak to libFuzzer, which then runs the input again and searches the
  // heap for it.
  ~Input() {
    closeStatusLog();
    setConsoleSink(nullptr);
    resetRunState();
    setPlatform(previous_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& console() const { return console_; }

 private:
  MemoryPlatform memory_{kNow};
  Platform* previous_;
  std::string console_;
};

}  // namespace korvane::fuzz
