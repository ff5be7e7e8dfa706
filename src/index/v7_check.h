// The whole walk of a Version 7 database behind korvane-lookup --check:
// every record of the data file, every block of both indexes and every key
// against the record it names.
//
// The walk holds a bounded amount whatever the files hold (a few
// megabytes): the faults go out as they are found, the blocks of an index
// are walked in the order of its layout, so that none is read twice, and
// the keys are checked against the data file in batches sorted by offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Where the walk reports.
class V7CheckSink {
 public:
  virtual ~V7CheckSink() = default;
  // One fault, naming its file; false ends the walk (the faults found so
  // far are counted).
  virtual bool fault(const std::string& line) = 0;
  // What one file holds, when it has been walked.
  virtual void summary(const std::string& line) = 0;
};

// Checks the data file and the address index, and the sysop index when
// sysopIndexPath is not empty. A file that cannot be opened is a fault.
// Returns the number of faults.
uint64_t checkV7Database(const std::string& dataPath, const std::string& indexPath,
                         const std::string& sysopIndexPath, V7CheckSink& sink);

// The same, then NODEX.DTP of Version 7+ at dtpPath against the data file
// when dtpPath is not empty (dtp_check.h), once the rest is walked and its
// memory given back.
uint64_t checkV7Database(const std::string& dataPath, const std::string& indexPath,
                         const std::string& sysopIndexPath, const std::string& dtpPath,
                         V7CheckSink& sink);

// The same, every line gathered (for tests and fuzzing, on small files).
struct V7CheckReport {
  std::vector<std::string> faults;
  std::vector<std::string> summary;  // one line per file that was walked
};

// A sink that keeps every fault and summary line in a report.
class GatheringSink : public V7CheckSink {
 public:
  explicit GatheringSink(V7CheckReport& report) : report_(report) {}
  bool fault(const std::string& line) override {
    report_.faults.push_back(line);
    return true;
  }
  void summary(const std::string& line) override { report_.summary.push_back(line); }

 private:
  V7CheckReport& report_;
};
V7CheckReport checkV7Database(const std::string& dataPath, const std::string& indexPath,
                              const std::string& sysopIndexPath);
V7CheckReport checkV7Database(const std::string& dataPath, const std::string& indexPath,
                              const std::string& sysopIndexPath, const std::string& dtpPath);

}  // namespace korvane
