// NODEX.DTP of one compilation with V7Plus (the format is at the top of
// dtp_format.h): while the lists are read, every entry's record goes to
// the DTP and its data record gets the link to it; once the input is
// complete, the links between the entries are written into the DTP.
//
// Memory mode keeps one ChainEntry per entry (its sysop and phone keys in
// blocks of their own) and computes the links with computeDtpChains. File
// mode writes a ChainRecord per entry to a file in the work directory and
// leaves the links to writeDtpChainsInFiles, which sorts it: the memory it
// takes does not grow with the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream.h"
#include "compile/compile_context.h"
#include "index/dtp_chains.h"
#include "index/dtp_format.h"
#include "index/merge_sort.h"
#include "run/failures.h"

namespace korvane {

// File mode's chain records, in the work directory.
inline constexpr const char* kDtpChainFile = "DTPCHAIN.$$$";

class DtpOutput final : public EntryLineSink {
 public:
  // dtp: the DTP file, written from its start, which the caller closes
  // once the input is complete. chainFile: file mode's chain records (made
  // afresh), "" in memory mode.
  DtpOutput(OutputStream& dtp, std::string chainFile);
  DtpOutput(const DtpOutput&) = delete;
  DtpOutput& operator=(const DtpOutput&) = delete;
  ~DtpOutput() override;

  // File mode's chain file made (Failure::kErrorOpening when it cannot
  // be), and the DTP's header.
  Result start();
  std::size_t add(const EntryLine& entry, uint8_t* record, std::size_t length) override;
  // After the last list: the chain records reach their file
  // (Failure::kEntriesDiskFull when they did not).
  Result finishInput();
  // Once the DTP at dtpPath is closed: the links written into it in place.
  // workDir: file mode's work directory ("" or ending in "/").
  Result writeLinks(const std::string& dtpPath, const std::string& workDir,
                    const SortSettings& sort);

 private:
  // Keys stored one after the other in blocks that never move, so that the
  // views of the chain entries stay valid.
  class KeyStore {
   public:
    std::string_view keep(std::string_view key);
    void clear();

   private:
    static constexpr std::size_t kBlock = 65536;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlock;
  };

  Result linksInMemory(const std::string& dtpPath);

  DtpFileWriter writer_;
  std::string chainFile_;
  std::unique_ptr<OutputStream> chains_;  // file mode
  std::vector<ChainEntry> entries_;       // memory mode
  KeyStore keys_;
};

}  // namespace korvane
