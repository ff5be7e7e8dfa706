// The mistakes an operator makes in setting up the service, run as cron runs
// it (-q) and by hand: each is said, and the run ends with an errorlevel
// that tells it, never 0 or 100. A run without a problem stays silent under
// -q. The Debian layout and its configuration are those of debian_layout.h;
// the service runs as nobody where the mistake is one that root does not
// meet (a directory the service may not read or write).
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/nodelist_crc.h"
#include "e2e/debian_layout.h"
#include "report/message_base_reader.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(KORVANE_SOURCE_DIR) + "/examples/debian/";
constexpr const char* kFirstRun = "2026-01-06 06:00:00";

std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The sample list under another day number, with its CRC.
std::string sampleOfDay(int day) {
  const std::string sample = readFile(std::string(KORVANE_SOURCE_DIR) + "/examples/nodelist/SAMPLE.005");
  std::string body = sample.substr(sample.find('\n') + 1);
  body = body.substr(0, body.find('\x1A'));
  char header[128];
  std::snprintf(header, sizeof header, ";A Korvane Sample Nodelist -- Day number %03d : %05u\r\n", day,
                static_cast<unsigned>(updateNodelistCrc(body, 0)));
  return header + body + "\x1A";
}

struct Service {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The Debian layout below a scratch directory, with the configuration the
// case makes of the example's.
class Layout {
 public:
  explicit Layout(const std::function<std::string(std::string)>& edit = nullptr) {
    ::chmod(root.path().c_str(), 0755);
    std::string config = readFile(kExample + "korvane.cfg");
    if (edit) config = edit(config);
    makeLayout(root.path(), config, readFile(kExample + "archivers.cfg"));
  }

  std::string at(const std::string& rel) const { return root.file(rel); }

  // Everything but the configuration becomes the service's, as the
  // package makes it.
  void ownedBy(const Service& service) const {
    for (const char* top : {"var"}) {
      ::chown(at(top).c_str(), service.uid, service.gid);
      for (const auto& e : fs::recursive_directory_iterator(at(top))) {
        ::lchown(e.path().c_str(), service.uid, service.gid);
      }
    }
  }

  BinaryRun run(const std::vector<std::string>& more, const Service* as = nullptr) const {
    std::vector<std::string> args = {"-c" + at("etc/korvane/korvane.cfg")};
    args.insert(args.end(), more.begin(), more.end());
    BinaryOptions options = pinnedAt(kFirstRun);
    if (as) {
      options.uid = static_cast<int>(as->uid);
      options.gid = static_cast<int>(as->gid);
    }
    return runKorvaneBinary(root.path(), args, options);
  }

  ScratchDir root;
};

struct Mistake {
  const char* name;
  bool asService;  // the service meets it, root does not
  std::function<std::string(std::string)> configure;  // nullptr: the example as it is
  // Makes the mistake in the layout (after a first sound run when
  // `afterFirstRun`); returns the text every run must say, "$" standing
  // for the scratch directory and "*" for the random part of a private
  // directory's name.
  std::function<std::string(const Layout&)> make;
  bool afterFirstRun;
};

// The output with "$" for the scratch directory and the private
// directories' random names masked.
std::string normalized(std::string text, const Layout& layout) {
  const std::string& root = layout.root.path();
  for (std::size_t p; (p = text.find(root)) != std::string::npos;) text.replace(p, root.size(), "$");
  return privateNamesMasked(text);
}

// The table: each mistake is said, loud or quiet alike, and the
// run ends with 14 (something was left undone), where it used to end 0 or
// 100 without a word under -q.
TEST(SpeakingUp, EveryMistakeOfTheSetupIsSaidAndEndsNonZero) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  const struct passwd* nobody = ::getpwnam("nobody");
  const bool canDrop = ::geteuid() == 0 && nobody != nullptr;
  const Service service = nobody ? Service{nobody->pw_uid, nobody->pw_gid} : Service{};
  const Mistake mistakes[] = {
      {"NodeDiff misspelt", false,
       [](std::string c) { return replacedOnce(c, "NodeDiff NODEDIFF.???", "NodeDif NODEDIFF.???"); },
       [](const Layout&) { return std::string("NodeDif NODEDIFF.???\nDid you mean NodeDiff?\n"); },
       false},
      {"NodeDiff in a directory that is not there", false,
       [](std::string c) {
         return replacedOnce(c, "NodeDiff NODEDIFF.???", "NodeDiff /var/spool/ftn/nodediff/NODEDIFF.???");
       },
       [](const Layout&) {
         return std::string("Error: cannot read directory \"$/var/spool/ftn/nodediff/\" (No such file or directory)\n");
       },
       false},
      {"state directory missing", false, nullptr,
       [](const Layout& l) {
         fs::remove(l.at("var/lib/korvane"));
         return "Cannot save data to \"$/var/lib/korvane/korvane.Dat\" (No such file or directory)\n";
       },
       false},
      // binkd made its inbound anew, root's and 0700: no archive that
      // arrives there is ever seen.
      {"inbound the service cannot read", true, nullptr,
       [](const Layout& l) {
         ::chown(l.at("var/spool/ftn/inb").c_str(), 0, 0);
         ::chmod(l.at("var/spool/ftn/inb").c_str(), 0700);
         return "Error: cannot read directory \"$/var/spool/ftn/inb/\" (Permission denied)\n";
       },
       true},
      // The lists apart from the database, in a directory root made: the
      // older generation cannot be pruned.
      {"list directory the service cannot write", true,
       [](std::string c) {
         return replacedOnce(c, "InputPath    /var/spool/ftn/nodelist", "InputPath    /var/spool/ftn/lists");
       },
       [](const Layout& l) {
         fs::create_directories(l.at("var/spool/ftn/lists"));
         writeFile(l.at("var/spool/ftn/lists/NODELIST.362"), sampleOfDay(362));
         setMTime(l.at("var/spool/ftn/lists/NODELIST.362"), utc(2025, 12, 28));
         fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/nodelist/SAMPLE.005",
                  l.at("var/spool/ftn/lists/NODELIST.005"));
         setMTime(l.at("var/spool/ftn/lists/NODELIST.005"), utc(2026, 1, 5));
         ::chown(l.at("var/spool/ftn/lists").c_str(), 0, 0);
         for (const auto& e : fs::directory_iterator(l.at("var/spool/ftn/lists"))) {
           ::chown(e.path().c_str(), 0, 0);
         }
         return "Cannot erase \"$/var/spool/ftn/lists/NODELIST.362\" (Permission denied)\n";
       },
       false},
      // The list of last year is in use; the new one cannot take its name,
      // where something else stands.
      {"archive member that cannot be moved into place", false, nullptr,
       [](const Layout& l) {
         fs::create_directories(l.at("var/spool/ftn/nodelist/NODELIST.005"));
         writeFile(l.at("var/spool/ftn/nodelist/NODELIST.362"), sampleOfDay(362));
         setMTime(l.at("var/spool/ftn/nodelist/NODELIST.362"), utc(2025, 12, 28));
         return "Cannot rename \"$/var/spool/ftn/nodelist/.krvn*/NODELIST.005\" to "
                "\"$/var/spool/ftn/nodelist/NODELIST.005\" (Is a directory)\n";
       },
       false},
  };
  bool skipped = false;
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    if (m.asService && !canDrop) {
      skipped = true;
      continue;
    }
    const Service* as = m.asService ? &service : nullptr;
    BinaryRun runs[2];
    std::string said;
    for (int quiet = 0; quiet < 2; ++quiet) {
      Layout layout(m.configure);
      if (as) layout.ownedBy(*as);
      if (m.afterFirstRun) {
        BinaryRun sound = layout.run({"-q"}, as);
        ASSERT_EQ(sound.status, 0) << sound.out;
        ASSERT_EQ(sound.out, "");
      }
      said = m.make(layout);
      runs[quiet] = layout.run(quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, as);
      // The run names the scratch directory, a new one each time.
      runs[quiet].out = normalized(runs[quiet].out, layout);
      runs[quiet].err = normalized(runs[quiet].err, layout);
    }
    const BinaryRun& loud = runs[0];
    const BinaryRun& quiet = runs[1];
    EXPECT_EQ(loud.status, 14) << loud.out;
    EXPECT_NE(loud.out.find(said), std::string::npos) << said << "\nin:\n" << loud.out;
    EXPECT_TRUE(inOrder(loud.out, {said, "\nTerminating with Errorlevel 14.\n"}));
    // Quiet, the run shows all of it, as a failing run does.
    EXPECT_EQ(quiet.status, loud.status);
    EXPECT_EQ(quiet.out, loud.out);
    EXPECT_EQ(quiet.err, loud.err);
  }
  if (skipped) GTEST_SKIP() << "the mistakes the service meets need root and the user nobody";
}

// Sound runs of the same layout stay silent under -q: the first, which
// compiles (0), and the next, which has nothing new (100).
TEST(SpeakingUp, ASoundRunStaysSilent) {
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  Layout layout;
  BinaryRun first = layout.run({"-q"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  BinaryRun second = layout.run({"-q"});
  EXPECT_EQ(second.status, 100);
  EXPECT_EQ(second.out, "");
}

// ---- A small tree: one list, its nodediffs, and what the case adds -------------

// A list of a few nodes of net 100 in the real format; `wrongCrc` makes its
// header declare a CRC its lines do not give.
std::string smallList(int day, int nodes, bool wrongCrc = false) {
  std::string body = "Zone,1,Test_Zone,Somewhere,Zone_Coordinator,1-555-0000,33600,CM\r\n"
                     "Host,100,Net_100,Town,Host_Sysop,1-100-0000,33600,CM\r\n";
  for (int node = 1; node <= nodes; ++node) {
    char line[96];
    std::snprintf(line, sizeof line, ",%d,System_%d,Town,Sysop_%d,1-100-%04d,33600,CM\r\n", node,
                  node, node, node);
    body += line;
  }
  char header[96];
  std::snprintf(header, sizeof header, ";A Test Nodelist -- Day number %03d : %05u\r\n", day,
                static_cast<unsigned>(updateNodelistCrc(body, 0) ^ (wrongCrc ? 1 : 0)));
  return header + body + "\x1A";
}

// The nodediff that drops every line of `from` and adds every line of
// `to`; `extra` goes in before the commands.
std::string diffBetween(const std::string& from, const std::string& to, const std::string& extra = "") {
  auto lines = [](const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < list.size() && list[at] != '\x1A';) {
      const std::size_t end = list.find("\r\n", at);
      out.push_back(list.substr(at, end + 2 - at));
      at = end + 2;
    }
    return out;
  };
  const std::vector<std::string> old = lines(from), added = lines(to);
  std::string diff = old[0] + extra + "D" + std::to_string(old.size()) + "\r\nA" +
                     std::to_string(added.size()) + "\r\n";
  for (const std::string& line : added) diff += line;
  return diff + "\x1A";
}

class SmallTree {
 public:
  // The list of day 160 is current; `global` and `list` lines go into the
  // configuration before the dial table and after the NodeDiff line.
  SmallTree(const std::string& global, const std::string& list) {
    dir.write("KORVANE.CFG", "statuslog korvane.log\n" + global + "dial\n  -  /\nend\n"
                             "Version7 db NODEX\n"
                             "  NodeList nl/NODELIST.???\n"
                             "  NodeDiff nl/NODEDIFF.???\n" + list);
    fs::create_directories(dir.file("db"));
    fs::create_directories(dir.file("nl"));
    place("nl/NODELIST.160", smallList(160, 3), utc(2026, 6, 9));
  }
  void place(const std::string& rel, const std::string& text, uint32_t time) const {
    fs::create_directories(fs::path(dir.file(rel)).parent_path());
    dir.write(rel, text);
    setMTime(dir.file(rel), time);
  }
  BinaryRun run(const std::vector<std::string>& args) const {
    return runKorvaneBinary(dir.path(), args, utcClock());
  }
  ScratchDir dir;
};

// A run that tells of something out of the ordinary it dealt with, and has
// no failure, ends 0 and shows all of its output under -q all the same.
TEST(SpeakingUp, AWarningShowsAQuietRun) {
  struct Case {
    const char* name;
    std::function<void(const SmallTree&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"a hook that fails",
       [](const SmallTree& t) {
         t.dir.write("KORVANE.CFG", t.dir.read("KORVANE.CFG") + "  BeforeCompile false\n");
       },
       "Exit Code 1\n"},
      // The work directory of a run that was killed.
      {"a leftover of a killed run",
       [](const SmallTree& t) {
         t.dir.write("KORVANE.CFG", "tmppath tmp/\n" + t.dir.read("KORVANE.CFG"));
         fs::create_directories(t.dir.file("tmp/KRVNa1b2c3/SORT0001.$$$"));
       },
       "Removed leftover \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      SmallTree tree("", "");
      c.make(tree);
      BinaryRun run = tree.run(quiet ? std::vector<std::string>{"-q", "-t"} : std::vector<std::string>{"-t"});
      EXPECT_EQ(run.status, 0) << run.out;
      out[quiet] = run.out;
      const std::size_t at = out[quiet].find("MemFree:");
      if (at != std::string::npos) out[quiet].erase(at, out[quiet].find('\n', at) - at);
      for (std::size_t p; (p = out[quiet].find(tree.dir.path())) != std::string::npos;) {
        out[quiet].replace(p, tree.dir.path().size(), "$");
      }
    }
    EXPECT_NE(out[0].find(c.said), std::string::npos) << out[0];
    EXPECT_EQ(out[1], out[0]);
  }
}

// The errorlevels of old follow their rule: the value at the end of the run
// wins. Under -r the nodediff's CRC error (9) is followed by the CRC error
// of the point list being compiled (10): the run ends 10.
TEST(SpeakingUp, TheLastErrorlevelOfOldWins) {
  SmallTree tree("", "  NodeList pl/POINTS.???\n");
  tree.place("nl/NODEDIFF.167", diffBetween(smallList(160, 3), smallList(167, 4, true)), utc(2026, 6, 14));
  tree.place("pl/POINTS.160", smallList(160, 2, true), utc(2026, 6, 9));
  BinaryRun run = tree.run({"-r"});
  EXPECT_TRUE(inOrder(run.out, {"\nCRC ERROR: actual/expected CRC: ", "Processing \"" + tree.dir.file("pl/POINTS.160"),
                                "\n\nCRC ERROR: actual/expected CRC: ", "\nTerminating with Errorlevel 10.\n"}));
  EXPECT_EQ(run.status, 10) << run.out;
}

// A line of a nodediff that is no command keeps its own line end in the
// report, where CR LF ends the reported line; the status log gets the line
// once, without an empty one after it.
TEST(SpeakingUp, ASpuriousNodediffLineKeepsItsLineEnd) {
  SmallTree tree("MsgLogArea msg\n", "");
  fs::create_directories(tree.dir.file("msg"));
  tree.place("nl/NODEDIFF.167", diffBetween(smallList(160, 3), smallList(167, 4), "x5\r\n"),
             utc(2026, 6, 14));
  BinaryRun run = tree.run({});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\nSpurious line: x5\r\nErasing \""), std::string::npos) << run.out;
  const std::vector<ReadMessage> report = readStoredArea(tree.dir.file("msg"));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_NE(report[0].text.find("\rSpurious line: x5\r\n"), std::string::npos) << report[0].text;
  const std::string log = tree.dir.read("korvane.log");
  EXPECT_NE(log.find(" KRVN Spurious line: x5\r\n  "), std::string::npos) << log;
}

// A nodediff whose new list cannot take its name, where a directory stands:
// the run says so with the system's reason and ends 14, not with a full
// disk that it does not have.
TEST(SpeakingUp, ANewListThatCannotBeMadeIsNoFullDisk) {
  SmallTree tree("", "");
  tree.place("nl/NODEDIFF.167", diffBetween(smallList(160, 3), smallList(167, 4)), utc(2026, 6, 14));
  fs::create_directories(tree.dir.file("nl/NODELIST.167"));
  BinaryRun run = tree.run({});
  EXPECT_EQ(run.status, 14) << run.out;
  EXPECT_NE(run.out.find("Can't open \"" + tree.dir.file("nl/NODELIST.167") + "\" ! (Is a directory)\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Disk Full"), std::string::npos) << run.out;
  EXPECT_TRUE(tree.dir.exists("nl/NODELIST.160"));
  EXPECT_TRUE(tree.dir.exists("nl/NODEDIFF.167"));
}

}  // namespace
}  // namespace korvane::test
