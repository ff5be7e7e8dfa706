/*
 * Checks the order of side effects while one nodelist with a wrong CRC is compiled. A platform
 * object logs command starts and the opens and closes of three files, and slips in two messages
 * once they have shown up in the console or the report. The test compares this log with one fixed
 * sequence, then checks the commands' arguments, the errorlevel and the records.
 */
#include "index/list_compile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/path.h"
#include "compile/compile_fixture.h"

namespace korvane {
namespace {

using test::CapturedRun;
using test::CompileSetup;
using test::crlf;
using test::ScopedPlatform;

// Starts nothing; logs the starts of the list's commands and the opens and
// closes of the list, its listing and its export, each after the CRC message
// and the "processed" line of the report when those have appeared since.
class OrderPlatform : public test::FaultPlatform {
 public:
  OrderPlatform(const CapturedRun& run, const test::RecordingSink& report)
      : run_(run), report_(report) {
    // The hook captures this, so the object must stay where it was built. Only the file name part
    // is compared, which keeps the scratch directory's path out of the log.
    onOperation = [this](const char* operation, int, const std::string& path) {
      std::string what = operation;
      std::string name = fileNamePart(path);
      if ((what == "open" || what == "close") &&
          (name == "L.005" || name == "NODELIST.TXT" || name == "ALL.TXT")) {
        note(what + " " + name);
      }
    };
  }

  ProcessResult spawn(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    note("start " + argv[0]);
    return {true, 0};
  }

  std::vector<std::string> events;
  std::vector<std::vector<std::string>> started;

 private:
  // Looks for the messages before it adds the event, so each is logged once, ahead of the first
  // event that follows it. If both appear between two events, the CRC message comes first in the
  // log whatever their real order was.
  void note(const std::string& event) {
    if (!crcSaid_ && run_.console().find("CRC ERROR") != std::string::npos) {
      crcSaid_ = true;
      events.push_back("CRC ERROR");
    }
    if (!processedSaid_ && report_.text.find("processed with ERRORS.") != std::string::npos) {
      processedSaid_ = true;
      events.push_back("processed with ERRORS.");
    }
    events.push_back(event);
  }

  const CapturedRun& run_;
  const test::RecordingSink& report_;
  bool crcSaid_ = false;
  bool processedSaid_ = false;
};

TEST(ListCompile, CommandsExportsAndCrcVerdictAroundTheReader) {
  CapturedRun run;
  test::RecordingSink report;
  OrderPlatform order(run, report);
  ScopedPlatform scoped(order);
  CompileSetup setup;
  runState().reportMessage = &report;
  // The header's CRC does not match the body.
  ListDef& list = setup.addList(
      "L.005", ";A Nodelist for Day number 005 : 00001\r\n" + crlf({",1,One,L,O,1-1,300,"}),
      {1, 1, -1, -1});
  list.options.fidoTxt = setup.dir.file("NODELIST.TXT");
  list.options.beforeCompile = "before %a %f";
  list.options.afterCompile = "after %l";
  auto exportDef = std::make_unique<ExportDef>();
  exportDef->name = setup.dir.file("ALL.TXT");
  exportDef->archiving.exportNeededBeforeKill = true;
  list.exports.push_back(std::move(exportDef));

  EXPECT_FALSE(setup.compile(list));
  // NODELIST.TXT stays open around both commands, and the second command starts only after the CRC
  // verdict.
  EXPECT_EQ(order.events,
            (std::vector<std::string>{"open NODELIST.TXT", "start before", "open ALL.TXT",
                                      "open L.005", "close L.005", "close ALL.TXT", "CRC ERROR",
                                      "processed with ERRORS.", "start after",
                                      "close NODELIST.TXT"}));
  ASSERT_EQ(order.started.size(), 2u);
  EXPECT_EQ(order.started[0], (std::vector<std::string>{"before", list.name, ""}));
  EXPECT_EQ(order.started[1], (std::vector<std::string>{"after", list.name}));
  EXPECT_EQ(runState().errorlevel, kListCrcError);
  EXPECT_TRUE(setup.exportNeeded);
  // The list's one system still reaches the records although the compilation returns false.
  EXPECT_EQ(setup.records().size(), 1u);
  // Points the run state back at the fixture's sink before the local report goes out of scope.
  runState().reportMessage = &setup.reportSink;
}

}  // namespace
}  // namespace korvane
