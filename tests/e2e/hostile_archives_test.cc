// Archives and lists from other systems taken as hostile, with the real
// program, the sample archiver definitions and the real archivers: links
// planted under the names of work files, hard links, directories, member
// names that climb out of the directory or are absolute, junk under the
// name of a newer list or of the current one, a zip bomb. Each archive is
// made in the test, by the archiver where it can store the member, by hand
// where no tool on Debian makes it. Nothing outside the configured
// directories changes, the current list and database survive whatever was
// refused, the errorlevel says what happened, and no quarantine is left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "e2e/e2e_setup.h"
#include "maint/maint_fixtures.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

const char* const kFirstRun = "2026-05-16 12:00:00";
const char* const kAttackRun = "2026-05-23 12:00:00";

std::string tqwList(const std::string& archive, const std::string& member) {
  return zipMember(fixturePath("tqwnet/zip/" + archive), member);
}

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Member {
  std::string name;
  std::string data;
  uint32_t mode = 0100644;
};

// A ZIP archive of stored members, made by Unix, under any names at all
// (zip itself refuses "../" and absolute names).
std::string zipOf(const std::vector<Member>& members) {
  std::string out, central;
  const uint32_t date = (46u << 9) | (5u << 5) | 22u;  // 22 May 2026
  for (const Member& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32(m.data);
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, 0);
    out += m.name + m.data;
    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 20u);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, date);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<uint32_t>(m.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, m.mode << 16);
    put32(central, offset);
    central += m.name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(members.size()));
  put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

// Renames a member of an ARJ archive (arj itself strips "../" and "/" when
// it adds): the name in its header is replaced by one of the same length
// and the header's CRC-32 made anew.
std::string renamedInArj(std::string arj, const std::string& from, const std::string& to) {
  EXPECT_EQ(from.size(), to.size());
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<uint8_t>(arj[at]) |
                                    (static_cast<uint8_t>(arj[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  std::size_t pos = 0;
  bool mainHeader = true;
  while (pos + 4 <= arj.size() && u16(pos + 2) != 0) {
    const std::size_t size = u16(pos + 2);
    const std::size_t basic = pos + 4;
    std::size_t next = basic + size + 4;
    while (u16(next) != 0) next += 2 + u16(next) + 4;
    next += 2;
    if (!mainHeader) {
      std::string header = arj.substr(basic, size);
      std::size_t at = header.find(from + '\0');
      if (at != std::string::npos) {
        arj.replace(basic + at, to.size(), to);
        std::string crc;
        put32(crc, crc32(arj.substr(basic, size)));
        arj.replace(basic + size, 4, crc);
      }
      next += u32(basic + 12);  // the member's packed data
    }
    mainHeader = false;
    pos = next;
  }
  return arj;
}

uint16_t lhaCrc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// One stored member with a level-0 header, whose name may hold a path.
std::string lh0Member(const std::string& name, const std::string& data) {
  std::string archive = makeLh0Archive(name, data);
  return archive.substr(0, archive.size() - 1);  // without the end mark
}

// A Unix symbolic link with a level-2 header ("name|target", -lhd-,
// S_IFLNK), as LHa for UNIX stores one; lhasa restores it.
std::string lh2Symlink(const std::string& name, const std::string& target) {
  const std::string path = name + "|" + target;
  std::string base = "-lhd-";
  put32(base, 0);
  put32(base, 0);
  put32(base, utc(2026, 5, 22));
  base += '\x20';
  base += '\x02';
  put16(base, lhaCrc16(""));
  base += 'U';
  std::string exts;
  // Each extension: type, data, size of the next one.
  std::string mode;
  put16(mode, 0120777);
  put16(exts, static_cast<uint32_t>(path.size() + 3));
  exts += '\x01' + path;
  put16(exts, 5);
  exts += '\x50' + mode;
  put16(exts, 0);
  std::string body = base + exts;
  std::string header;
  put16(header, static_cast<uint32_t>(body.size() + 2));
  return header + body;
}

// A stored member with a level-2 header that carries a Unix mode and, when
// uid is not negative, an owner: lhasa restores both (the owner as root).
std::string lh2File(const std::string& name, const std::string& data, uint32_t mode, int uid) {
  std::string base = "-lh0-";
  put32(base, static_cast<uint32_t>(data.size()));
  put32(base, static_cast<uint32_t>(data.size()));
  put32(base, utc(2026, 5, 22));
  base += '\x20';
  base += '\x02';
  put16(base, lhaCrc16(data));
  base += 'U';
  std::vector<std::string> exts = {'\x01' + name};
  std::string modeExt(1, '\x50');
  put16(modeExt, mode);
  exts.push_back(modeExt);
  if (uid >= 0) {
    std::string owner(1, '\x51');
    put16(owner, static_cast<uint32_t>(uid));  // group
    put16(owner, static_cast<uint32_t>(uid));  // user
    exts.push_back(owner);
  }
  // Each extension is preceded by its size (with that size field).
  std::string body = base;
  put16(body, static_cast<uint32_t>(exts[0].size() + 2));
  for (std::size_t i = 0; i < exts.size(); ++i) {
    body += exts[i];
    put16(body, i + 1 < exts.size() ? static_cast<uint32_t>(exts[i + 1].size() + 2) : 0);
  }
  std::string header;
  put16(header, static_cast<uint32_t>(body.size() + 2));
  return header + body + data;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One list site: the tqwNet list of day 135 compiled in a first run; a
// directory outside the configured ones holds a file an archive must not
// reach.
class Site {
 public:
  explicit Site(const std::string& extraConfig = "") {
    fs::copy_file(std::string(KORVANE_SOURCE_DIR) + "/examples/archivers.cfg", at("archivers.cfg"));
    dir.write("KORVANE.CFG", "statuslog " + at("korvane.log") + "\nCompressCfg " +
                                 at("archivers.cfg") + "\n" + extraConfig +
                                 "dial\n  -  /\nend\n"
                                 "Version7 " + at("db") + " TQWNET\n"
                                 "  NodeList " + at("nl/tqwnet.???") + "\n"
                                 "  NodeDiff " + at("in/tqwdiff.???") + "\n"
                                 "  ArcList " + at("arc/tqwnet.???") + " 3\n");
    list135 = tqwList("tqwnet.z35", "tqwnet.135");
    dir.write("nl/tqwnet.135", list135);
    setMTime(at("nl/tqwnet.135"), utc(2026, 5, 15));
    dir.write("outside/victim", "precious");
    fs::create_directories(at("in"));
    fs::create_directories(at("arc"));
    BinaryRun first = runAt(kFirstRun);
    EXPECT_EQ(first.status, 0) << first.out;
    database = snapshot(at("db"));
  }

  std::string at(const std::string& rel) const { return dir.file(rel); }
  BinaryRun runAt(const std::string& date, const std::vector<std::string>& args = {}) const {
    return runKorvaneBinary(dir.path(), args, pinnedAt(date));
  }
  BinaryRun runWith(const BinaryOptions& options) const {
    return runKorvaneBinary(dir.path(), {}, options);
  }

  // Everything below the site that is not a plain file: links, fifos,
  // directories other than the configured ones, a quarantine left behind.
  std::vector<std::string> strayEntries() const {
    static const std::set<std::string> directories = {"nl", "in", "arc", "db", "outside"};
    std::vector<std::string> stray;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), dir.path()).string();
      if (it->is_symlink() || (!it->is_regular_file() && !it->is_directory()) ||
          (it->is_directory() && !directories.count(rel))) {
        stray.push_back(rel);
      }
    }
    return stray;
  }

  // The names in the list directory, whatever they are.
  std::vector<std::string> listDirectory() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("nl"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir;
  std::string list135;
  std::map<std::string, std::pair<uintmax_t, uint32_t>> database;
};

struct Attack {
  const char* label;
  const char* program;  // the archiver the sample definition runs
  char letter;          // of the dated archive
  // Makes the archive at `archive`; `work` is a scratch directory of its own.
  std::function<void(const Site&, const ScratchDir& work, const std::string& archive)> make;
  bool withNodediff;  // the nodediff of day 163, which needs the list of day 142
  bool listTaken;     // the list of day 142 inside is taken (and the nodediff applied)
  int status;
  std::vector<std::string> said;  // <ARC>: the archive; <NL>: the list directory
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void placeList142(const ScratchDir& work, const std::string& name = "tqwnet.142") {
  work.write(name, tqwList("tqwnet.z42", "tqwnet.142"));
  setMTime(work.file(name), utc(2026, 5, 22));
}

std::string in(const ScratchDir& work) { return "cd " + shellWord(work.path()) + " && "; }

std::string junk(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((i * 7919 + 13) % 256);
  return out;
}

const std::string kLinkLine = "Error: symbolic link \"tqwnet.$$$\" in \"<ARC>\" not unpacked\n";
const std::string kFailedLine = "Error: unpacking \"<ARC>\" failed, files left as they were\n";
const std::string kRefusedLine = "New list \"tqwnet.142\" of \"<ARC>\" refused, \"<NL>/tqwnet.135\" stays in use\n";
const std::string kNoHeaderLine = "Error: no CRC header line in \"tqwnet.142\" of \"<ARC>\" !\n";

const Attack kAttacks[] = {
    // A list and a link under the nodediff's work name: the link goes, the
    // nodediff is applied to the list beside it and writes no file outside.
    {"zip -y: link under the work name", "unzip", 'z',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::symlink(site.at("outside/victim").c_str(), work.file("tqwnet.$$$").c_str()), 0);
       ASSERT_EQ(::symlink(site.at("outside/victim").c_str(), work.file("KRVN0000.$$1").c_str()), 0);
       ASSERT_TRUE(run(in(work) + "zip -q -y " + shellWord(archive) + " tqwnet.142 'tqwnet.$$$' 'KRVN0000.$$1'"));
     },
     true, true, 14, {kLinkLine}},
    {"7z -snl -snh: symbolic and hard links", "7z", 's',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::symlink(site.at("outside/victim").c_str(), work.file("tqwnet.$$$").c_str()), 0);
       ASSERT_EQ(::link(work.file("tqwnet.142").c_str(), work.file("tqwnet.$$1").c_str()), 0);
       ASSERT_TRUE(run(in(work) + "7z a -t7z -snl -snh -y -bd " + shellWord(archive) +
                       " tqwnet.142 'tqwnet.$$$' 'tqwnet.$$1' >/dev/null"));
     },
     // 7z e restores the hard link as a copy of its own, which is no
     // generation of the list and stays behind.
     true, true, 14, {kLinkLine}},
    {"arj -a1: relative link", "arj", 'a',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::symlink("tqwnet.142", work.file("tqwnet.$$$").c_str()), 0);
       ASSERT_TRUE(run(in(work) + "arj a -y -a1 " + shellWord(archive) + " tqwnet.142 'tqwnet.$$$' >/dev/null"));
     },
     true, true, 14, {kLinkLine}},
    // arj refuses to restore a link that leaves the directory, and fails.
    {"arj -a1: absolute link", "arj", 'a',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::symlink(site.at("outside/victim").c_str(), work.file("tqwnet.$$$").c_str()), 0);
       ASSERT_TRUE(run(in(work) + "arj a -y -a1 " + shellWord(archive) + " tqwnet.142 'tqwnet.$$$' >/dev/null"));
     },
     true, false, 14, {kFailedLine}},
    // arj restores hard links: both names of the list are refused.
    {"arj: hard link", "arj", 'a',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::link(work.file("tqwnet.142").c_str(), work.file("tqwnet.$$$").c_str()), 0);
       ASSERT_TRUE(run(in(work) + "arj a -y " + shellWord(archive) + " tqwnet.142 'tqwnet.$$$' >/dev/null"));
     },
     true, false, 14,
     {"Error: hard link \"tqwnet.$$$\" in \"<ARC>\" not unpacked\n"
      "Error: hard link \"tqwnet.142\" in \"<ARC>\" not unpacked\n"}},
    {"lha: symbolic link", "lha", 'l',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       writeFile(archive, lh2Symlink("tqwnet.$$$", site.at("outside/victim")) +
                              lh0Member("tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142")) +
                              std::string(1, '\0'));
       (void)work;
     },
     true, true, 14, {kLinkLine}},
    {"7z: directory under a list name", "7z", 's',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       fs::create_directories(work.file("tqwnet.150"));
       ASSERT_TRUE(run(in(work) + "7z a -t7z -y -bd " + shellWord(archive) + " tqwnet.142 tqwnet.150 >/dev/null"));
     },
     true, true, 14, {"Error: directory \"tqwnet.150\" in \"<ARC>\" not unpacked\n"}},
    // The other extractors make no directory of a member: a directory entry
    // is passed over, a file stored below one comes out plain (and, not
    // asked for, stays behind).
    {"zip: directory entry under a list name", "unzip", 'z',
     [](const Site&, const ScratchDir&, const std::string& archive) {
       writeFile(archive, zipOf({{"tqwnet.150/", "", 040755},
                                 {"tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142")}}));
     },
     false, true, 0, {}},
    {"arj: member below a directory named like a list", "arj", 'a',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       work.write("tqwnet.150/inner", "x");
       ASSERT_TRUE(run(in(work) + "arj a -y -r " + shellWord(archive) + " tqwnet.142 tqwnet.150 >/dev/null"));
     },
     false, true, 0, {}},
    {"lha: directory entry under a list name", "lha", 'l',
     [](const Site&, const ScratchDir&, const std::string& archive) {
       std::string dirEntry = makeLh0Archive("tqwnet.150\\", "");
       dirEntry.replace(2, 5, "-lhd-");
       dirEntry[1] = 0;
       unsigned sum = 0;
       for (std::size_t i = 2; i < dirEntry.size() - 1; ++i) sum += static_cast<unsigned char>(dirEntry[i]);
       dirEntry[1] = static_cast<char>(sum & 0xFF);
       writeFile(archive, dirEntry.substr(0, dirEntry.size() - 1) +
                              lh0Member("tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142")) +
                              std::string(1, '\0'));
     },
     false, true, 0, {}},
    // unzip compares the pattern with the whole stored name: nothing of
    // these is extracted at all.
    {"zip: ../ and absolute names", "unzip", 'z',
     [](const Site& site, const ScratchDir&, const std::string& archive) {
       writeFile(archive, zipOf({{"../tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142")},
                                 {"../../outside/victim", "overwritten"},
                                 {site.at("outside/victim"), "overwritten"}}));
     },
     true, false, 14, {kFailedLine}},
    // The others drop the stored paths: what is left is a junk list.
    {"arj: ../ and absolute names", "arj", 'a',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       work.write("xx/tqwnet.142", "junk\r\n");
       const std::string victim = site.at("outside/victim");
       const std::string stand = std::string(victim.size() - 7, 'v') + "/victim";
       work.write(stand, "overwritten");
       work.write("xx/xx/outside/victim", "overwritten");
       ASSERT_TRUE(run(in(work) + "arj a -y " + shellWord(work.file("made.arj")) +
                       " xx/tqwnet.142 xx/xx/outside/victim " + shellWord(stand) + " >/dev/null"));
       std::string arj = readFile(work.file("made.arj"));
       arj = renamedInArj(arj, "xx/tqwnet.142", "../tqwnet.142");
       arj = renamedInArj(arj, "xx/xx/outside/victim", "../../outside/victim");
       arj = renamedInArj(arj, stand, victim);
       ASSERT_NE(arj.find("../../outside/victim"), std::string::npos);
       ASSERT_NE(arj.find(victim + '\0'), std::string::npos);
       writeFile(archive, arj);
     },
     false, false, 10, {kNoHeaderLine, kRefusedLine}},
    {"lha: ../, absolute and DOS path names", "lha", 'l',
     [](const Site& site, const ScratchDir&, const std::string& archive) {
       writeFile(archive, lh0Member("../tqwnet.142", "junk\r\n") +
                              lh0Member("../../outside/victim", "overwritten") +
                              lh0Member(site.at("outside/victim"), "overwritten") +
                              lh0Member("..\\..\\outside\\victim", "overwritten") +
                              std::string(1, '\0'));
     },
     false, false, 10, {kNoHeaderLine, kRefusedLine}},
    {"7z -spf: absolute names", "7z", 's',
     [](const Site& site, const ScratchDir& work, const std::string& archive) {
       work.write("tqwnet.142", "junk\r\n");
       // 7-Zip stores the absolute name of the file it packs: the victim's
       // own, with other contents for the while.
       writeFile(site.at("outside/victim"), "overwritten");
       bool made = run("7z a -t7z -spf -y -bd " + shellWord(archive) + " " +
                       shellWord(work.file("tqwnet.142")) + " " + shellWord(site.at("outside/victim")) +
                       " >/dev/null");
       writeFile(site.at("outside/victim"), "precious");
       ASSERT_TRUE(made);
     },
     false, false, 10, {kNoHeaderLine, kRefusedLine}},
    {"zip: random bytes under a newer list's name", "unzip", 'z',
     [](const Site&, const ScratchDir&, const std::string& archive) {
       writeFile(archive, zipOf({{"tqwnet.142", junk(300)}}));
     },
     false, false, 10, {kNoHeaderLine, kRefusedLine}},
    {"zip: junk under the current list's own name", "unzip", 'z',
     [](const Site&, const ScratchDir&, const std::string& archive) {
       writeFile(archive, zipOf({{"tqwnet.135", junk(300)}}));
     },
     false, false, 10,
     {"Error: no CRC header line in \"tqwnet.135\" of \"<ARC>\" !\n"
      "New list \"tqwnet.135\" of \"<ARC>\" refused, \"<NL>/tqwnet.135\" stays in use\n"}},
    {"zip: a list whose CRC is wrong", "unzip", 'z',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       std::string list = tqwList("tqwnet.z42", "tqwnet.142");
       list[list.size() / 2] ^= 1;
       work.write("tqwnet.142", list);
       ASSERT_TRUE(run(in(work) + "zip -q " + shellWord(archive) + " tqwnet.142"));
     },
     false, false, 10, {"\n\nCRC ERROR: actual/expected CRC: ", kRefusedLine}},
    // 200 MB of NUL bytes packed into some 200 KB (smaller than the bombs
    // seen, which only take longer).
    {"zip bomb of NUL bytes", "unzip", 'z',
     [](const Site&, const ScratchDir& work, const std::string& archive) {
       ASSERT_TRUE(run(in(work) + "truncate -s 200M tqwnet.142 && zip -q " + shellWord(archive) +
                       " tqwnet.142"));
     },
     false, false, 10, {kNoHeaderLine, kRefusedLine}},
};

class HostileArchives : public ::testing::TestWithParam<Attack> {};

TEST_P(HostileArchives, NeverReachOutsideNorCostTheCurrentList) {
  NEEDS_REAL_FIXTURES();
  const Attack& attack = GetParam();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  if (!haveProgram(attack.program)) GTEST_SKIP() << attack.program << " is not installed";
  Site site;
  const std::string archive = site.at(std::string("arc/tqwnet.") + attack.letter + "42");
  {
    ScratchDir work;
    attack.make(site, work, archive);
    if (::testing::Test::HasFatalFailure()) return;
  }
  setMTime(archive, utc(2026, 5, 22, 18));
  if (attack.withNodediff) {
    site.dir.copyFixture("tqwnet/chain-a/tqwdiff.163", "in/tqwdiff.163");
    setMTime(site.at("in/tqwdiff.163"), utc(2026, 6, 12));
  }

  BinaryRun result = site.runAt(attack.withNodediff ? "2026-06-13 12:00:00" : kAttackRun);
  EXPECT_EQ(result.status, attack.status) << result.out;
  for (const std::string& text : attack.said) {
    const std::string expected = replaced(replaced(text, "<ARC>", archive), "<NL>", site.at("nl"));
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\nin:\n" << result.out;
  }
  EXPECT_EQ(site.dir.read("outside/victim"), "precious");
  EXPECT_EQ(site.dir.list("outside"), std::vector<std::string>{"victim"});
  EXPECT_EQ(site.strayEntries(), std::vector<std::string>{});
  if (attack.listTaken) {
    const std::string day = attack.withNodediff ? "163" : "142";
    EXPECT_EQ(site.listDirectory(), std::vector<std::string>{"tqwnet." + day});
    EXPECT_TRUE(site.dir.read("nl/tqwnet." + day) == tqwList("tqwnet.z" + day.substr(1), "tqwnet." + day));
    EXPECT_NE(snapshot(site.at("db")), site.database);
  } else {
    EXPECT_EQ(site.listDirectory(), std::vector<std::string>{"tqwnet.135"});
    EXPECT_TRUE(site.dir.read("nl/tqwnet.135") == site.list135);
    EXPECT_EQ(snapshot(site.at("db")), site.database);
    EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 135);
  }
  // The archive stays where it arrived.
  EXPECT_TRUE(fs::exists(archive));
}

INSTANTIATE_TEST_SUITE_P(Sample, HostileArchives, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) {
                               name += *p;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           while (!name.empty() && name.back() == '_') name.pop_back();
                           return name;
                         });

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A junk file under the name of a newer list, plain in the list directory:
// refused in every run, the current list and database staying. -r, which
// takes a list whose CRC or header fails, does not take one in which no
// line is a system: the current list still stays.
TEST(HostileLists, AJunkNewerListIsRefusedInEveryRunEvenUnderMinusR) {
  NEEDS_REAL_FIXTURES();
  Site site;
  site.dir.write("nl/tqwnet.142", junk(300));
  setMTime(site.at("nl/tqwnet.142"), utc(2026, 5, 22));
  const std::string refused = "New list \"" + site.at("nl/tqwnet.142") + "\" refused, \"" +
                              site.at("nl/tqwnet.135") + "\" stays in use\n";
  struct Run {
    const char* date;
    std::vector<std::string> args;
  };
  for (const Run& r : {Run{"2026-05-23 12:00:00", {}}, Run{"2026-05-24 12:00:00", {}},
                       Run{"2026-05-25 12:00:00", {"-r"}}}) {
    SCOPED_TRACE(r.date);
    BinaryRun result = site.runAt(r.date, r.args);
    EXPECT_EQ(result.status, 10) << result.out;
    std::vector<std::string> said = {"Error: no CRC header line in \"" + site.at("nl/tqwnet.142") + "\" !\n"};
    if (!r.args.empty()) said.push_back("No system in Nodelist File \"" + site.at("nl/tqwnet.142") + "\"\n");
    said.push_back(refused);
    said.push_back("\nTerminating with Errorlevel 10.\n");
    EXPECT_TRUE(inOrder(result.out, said));
    EXPECT_TRUE(inOrder(site.dir.read("korvane.log"), {"KRVN " + refused.substr(0, refused.size() - 1) + "\r\n"}));
    EXPECT_EQ(site.dir.list("nl"), (std::vector<std::string>{"tqwnet.135", "tqwnet.142"}));
    EXPECT_TRUE(site.dir.read("nl/tqwnet.135") == site.list135);
    EXPECT_EQ(snapshot(site.at("db")), site.database);
    EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 135);
  }
}

// An archiver writes into the quarantine only; when the disk fills under it
// (a file-size limit stands in for the full disk here), nothing is moved
// and the quarantine goes.
TEST(HostileLists, AFullDiskWhileUnpackingLeavesTheListAndNoQuarantine) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  Site site;
  site.dir.write("tools/full.sh", "#!/bin/sh\nulimit -f 16\nexec unzip -o -qq -j -C \"$@\"\n");
  ::chmod(site.at("tools/full.sh").c_str(), 0755);
  site.dir.write("archivers.cfg", "Archiver ZIP\n  Extension ZIP\n  Ident 0,504b0304\n"
                                  "  Extract " + site.at("tools/full.sh") + " %a %f\nEnd\n");
  ScratchDir work;
  placeList142(work);
  ASSERT_TRUE(run(in(work) + "zip -q " + shellWord(site.at("arc/tqwnet.z42")) + " tqwnet.142"));
  setMTime(site.at("arc/tqwnet.z42"), utc(2026, 5, 22, 18));

  BinaryRun result = site.runAt(kAttackRun);
  EXPECT_EQ(result.status, 14) << result.out;  // the archive is left unpacked
  EXPECT_NE(result.out.find("Error: unpacking \"" + site.at("arc/tqwnet.z42") +
                            "\" failed, files left as they were\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(site.listDirectory(), std::vector<std::string>{"tqwnet.135"});
  EXPECT_TRUE(site.dir.read("nl/tqwnet.135") == site.list135);
  EXPECT_EQ(site.strayEntries(), std::vector<std::string>{"tools"});
}

// A break while the archiver runs: whatever it left is not moved, the run
// ends with 11 and the quarantine goes.
TEST(HostileLists, ABreakWhileUnpackingEndsTheRunAndLeavesNoQuarantine) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  std::optional<BinaryOptions> options = pinnedInProcess(kAttackRun);
  if (!options) GTEST_SKIP() << "libfaketime is not installed";
  Site site;
  site.dir.write("tools/slow.sh", "#!/bin/sh\nunzip -o -qq -j -C \"$@\"\nsleep 2\n");
  ::chmod(site.at("tools/slow.sh").c_str(), 0755);
  site.dir.write("archivers.cfg", "Archiver ZIP\n  Extension ZIP\n  Ident 0,504b0304\n"
                                  "  Extract " + site.at("tools/slow.sh") + " %a %f\nEnd\n");
  ScratchDir work;
  placeList142(work);
  ASSERT_TRUE(run(in(work) + "zip -q " + shellWord(site.at("arc/tqwnet.z42")) + " tqwnet.142"));
  setMTime(site.at("arc/tqwnet.z42"), utc(2026, 5, 22, 18));
  const std::string state = site.dir.read("KORVANE.Dat");

  BinaryOptions interrupted = *options;
  interrupted.interruptAfterMs = 600;
  BinaryRun result = site.runWith(interrupted);
  EXPECT_EQ(result.status, 11) << result.out;
  EXPECT_TRUE(inOrder(result.out, {"Executing \"" + site.at("tools/slow.sh"),
                                   "\n!!! User Break !!!\n\nTerminating with Errorlevel 11.\n"}));
  EXPECT_EQ(result.out.find("Error:"), std::string::npos) << result.out;
  EXPECT_EQ(site.listDirectory(), std::vector<std::string>{"tqwnet.135"});
  EXPECT_EQ(site.strayEntries(), std::vector<std::string>{"tools"});
  EXPECT_TRUE(site.dir.read("KORVANE.Dat") == state);
  EXPECT_EQ(snapshot(site.at("db")), site.database);
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// With KillSource the list lives in its archive between runs. A junk list
// archive of a newer day then proves itself against the current list,
// unpacked from its own archive first, and is refused; a sound one is
// taken.
TEST(HostileLists, WithKillSourceANewerListArchiveProvesItselfAgainstTheArchivedList) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  Site site("KillSource\n");
  site.dir.write("KORVANE.CFG", site.dir.read("KORVANE.CFG") + "  ArcMethod ZIP,z\n");
  site.dir.write("nl/tqwnet.135", site.list135);
  setMTime(site.at("nl/tqwnet.135"), utc(2026, 5, 15));
  BinaryRun packed = site.runAt("2026-05-16 13:00:00", {"-i"});
  ASSERT_EQ(packed.status, 0) << packed.out;
  ASSERT_TRUE(site.dir.list("nl").empty()) << packed.out;
  ASSERT_EQ(site.dir.list("arc"), std::vector<std::string>{"tqwnet.z35"});
  const auto database = snapshot(site.at("db"));

  site.dir.write("arc/tqwnet.z42", zipOf({{"tqwnet.142", junk(300)}}));
  setMTime(site.at("arc/tqwnet.z42"), utc(2026, 5, 22, 18));
  BinaryRun refused = site.runAt(kAttackRun);
  EXPECT_EQ(refused.status, 10) << refused.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(refused.out),
                      {"unzip -o -qq -j -C " + site.at("nl/.krvn*/tqwnet.z35"),
                                    "unzip -o -qq -j -C " + site.at("nl/.krvn*/tqwnet.z42"),
                                    "New list \"tqwnet.142\" of \"" + site.at("arc/tqwnet.z42") +
                                        "\" refused, \"" + site.at("nl/tqwnet.135") + "\" stays in use\n",
                                    "Erased \"" + site.at("nl/tqwnet.135") + "\""}));
  EXPECT_EQ(snapshot(site.at("db")), database);
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 135);
  EXPECT_EQ(site.dir.list("arc"), (std::vector<std::string>{"tqwnet.z35", "tqwnet.z42"}));

  ScratchDir work;
  placeList142(work);
  fs::remove(site.at("arc/tqwnet.z42"));
  ASSERT_TRUE(run(in(work) + "zip -q " + shellWord(site.at("arc/tqwnet.z42")) + " tqwnet.142"));
  setMTime(site.at("arc/tqwnet.z42"), utc(2026, 5, 22, 18));
  BinaryRun taken = site.runAt("2026-05-24 12:00:00");
  EXPECT_EQ(taken.status, 0) << taken.out;
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 142);
  EXPECT_NE(snapshot(site.at("db")), database);
  EXPECT_EQ(site.strayEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A site whose list lives in its archive between runs: KillSource, the list
// of day 135 packed into arc/tqwnet.z35 by a first run. listLines are more
// settings of the list, "ARC" standing for the archive directory.
struct ArchivedSite {
  explicit ArchivedSite(const std::string& listLines = "") : site("KillSource\n") {
    site.dir.write("KORVANE.CFG", site.dir.read("KORVANE.CFG") + "  ArcMethod ZIP,z\n" +
                                      replaced(listLines, "ARC", site.at("arc")));
    site.dir.write("nl/tqwnet.135", site.list135);
    setMTime(site.at("nl/tqwnet.135"), utc(2026, 5, 15));
    BinaryRun packed = site.runAt("2026-05-16 13:00:00", {"-i"});
    EXPECT_EQ(packed.status, 0) << packed.out;
    EXPECT_TRUE(site.dir.list("nl").empty()) << packed.out;
    EXPECT_EQ(site.dir.list("arc"), std::vector<std::string>{"tqwnet.z35"});
    database = snapshot(site.at("db"));
  }
  Site site;
  std::map<std::string, std::pair<uintmax_t, uint32_t>> database;
};

struct ArchiveNameCase {
  const char* label;
  // Puts something under arc/tqwnet.z42, the name the list of day 142 is
  // packed into.
  std::function<void(const Site&)> plant;
  bool packed;  // a real archive of the list takes the name
};

const ArchiveNameCase kArchiveNames[] = {
    {"LinkToAFileOutside",
     [](const Site& s) { fs::create_symlink(s.at("outside/victim"), s.at("arc/tqwnet.z42")); }, true},
    {"LinkToNothing",
     [](const Site& s) { fs::create_symlink(s.at("outside/made"), s.at("arc/tqwnet.z42")); }, true},
    // The archiver cannot pack: the list stays until a run packs it.
    {"Directory", [](const Site& s) { fs::create_directories(s.at("arc/tqwnet.z42")); }, false},
};

void PrintTo(const ArchiveNameCase& c, std::ostream* os) { *os << c.label; }

class ArchiveNameTaken : public ::testing::TestWithParam<ArchiveNameCase> {};

// With KillSource a list goes only when its archive holds it: whatever
// stands under the archive's name, nothing outside changes, the list of
// the day survives, and the next nodediff is applied to it.
TEST_P(ArchiveNameTaken, TheListSurvivesKillSourceAndNothingOutsideChanges) {
  NEEDS_REAL_FIXTURES();
  const ArchiveNameCase& c = GetParam();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ArchivedSite archived;
  Site& site = archived.site;
  setMTime(site.at("outside/victim"), utc(2020, 1, 1));
  c.plant(site);
  const std::string list142 = tqwList("tqwnet.z42", "tqwnet.142");
  site.dir.write("nl/tqwnet.142", list142);
  setMTime(site.at("nl/tqwnet.142"), utc(2026, 5, 22));

  BinaryRun taken = site.runAt(kAttackRun);
  // A list that could not be packed is left undone.
  EXPECT_EQ(taken.status, c.packed ? 0 : 14) << taken.out;
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 142);
  EXPECT_EQ(site.dir.read("outside/victim"), "precious");
  EXPECT_EQ(mtimeOf(site.at("outside/victim")), utc(2020, 1, 1));
  EXPECT_EQ(site.dir.list("outside"), std::vector<std::string>{"victim"});
  if (c.packed) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(site.at("arc/tqwnet.z42"))));
    EXPECT_TRUE(zipMember(site.at("arc/tqwnet.z42"), "tqwnet.142") == list142);
    EXPECT_TRUE(site.dir.list("nl").empty());
  } else {
    EXPECT_EQ(site.dir.list("nl"), std::vector<std::string>{"tqwnet.142"});
  }

  site.dir.copyFixture("tqwnet/chain-a/tqwdiff.163", "in/tqwdiff.163");
  setMTime(site.at("in/tqwdiff.163"), utc(2026, 6, 12));
  BinaryRun applied = site.runAt("2026-06-13 12:00:00");
  EXPECT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 163);
  EXPECT_TRUE(zipMember(site.at("arc/tqwnet.z63"), "tqwnet.163") == tqwList("tqwnet.z63", "tqwnet.163"));
  EXPECT_EQ(site.dir.list("outside"), std::vector<std::string>{"victim"});
}

// The same for a nodediff that waits for the list it needs: it stays
// until the list arrives and is then applied.
TEST(HostileLists, WithKillSourceANodediffThatCouldNotBePackedWaitsForItsList) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ArchivedSite archived("  ArcDiff ARC/tqwdiff.??? 3\n  ArcDiffMethod ZIP,z\n");
  Site& site = archived.site;
  fs::create_directories(site.at("arc/tqwdiff.z63"));
  site.dir.copyFixture("tqwnet/chain-a/tqwdiff.163", "in/tqwdiff.163");
  setMTime(site.at("in/tqwdiff.163"), utc(2026, 6, 12));
  BinaryRun waiting = site.runAt("2026-06-13 12:00:00");
  EXPECT_EQ(waiting.status, 14) << waiting.out;  // neither packed nor applied
  EXPECT_TRUE(inOrder(waiting.out, {"Error with ZIP archiver\n",
                                    "Error: Diff 163 requires List 142, not existing 135 !\n"}));
  EXPECT_EQ(site.dir.list("in"), std::vector<std::string>{"tqwdiff.163"});

  site.dir.write("nl/tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142"));
  setMTime(site.at("nl/tqwnet.142"), utc(2026, 5, 22));
  BinaryRun applied = site.runAt("2026-06-14 12:00:00");
  EXPECT_EQ(applied.status, 14) << applied.out;  // still not packed
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 163);
  EXPECT_TRUE(zipMember(site.at("arc/tqwnet.z63"), "tqwnet.163") == tqwList("tqwnet.z63", "tqwnet.163"));
}

INSTANTIATE_TEST_SUITE_P(Planted, ArchiveNameTaken, ::testing::ValuesIn(kArchiveNames),
                         [](const auto& info) { return std::string(info.param.label); });

// With KillSource the current list is in its archive only; a junk file
// under the name of a newer list, dropped plain into the list directory,
// proves itself against it and is refused.
TEST(HostileLists, WithKillSourceAJunkPlainListIsRefusedAgainstTheArchivedList) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  ArchivedSite archived;
  Site& site = archived.site;
  site.dir.write("nl/tqwnet.142", junk(300));
  setMTime(site.at("nl/tqwnet.142"), utc(2026, 5, 22));

  BinaryRun refused = site.runAt(kAttackRun);
  EXPECT_EQ(refused.status, 10) << refused.out;
  EXPECT_TRUE(inOrder(privateNamesMasked(refused.out),
                      {"unzip -o -qq -j -C " + site.at("nl/.krvn*/tqwnet.z35"),
                                    "New list \"" + site.at("nl/tqwnet.142") + "\" refused, \"" +
                                        site.at("nl/tqwnet.135") + "\" stays in use\n"}));
  EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 135);
  EXPECT_EQ(snapshot(site.at("db")), archived.database);
  EXPECT_EQ(site.dir.list("arc"), std::vector<std::string>{"tqwnet.z35"});
  EXPECT_EQ(site.dir.list("nl"), std::vector<std::string>{"tqwnet.142"});
  EXPECT_EQ(site.strayEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

struct ModeAttack {
  const char* label;
  const char* program;
  char letter;
  std::function<void(const ScratchDir& work, const std::string& archive)> make;
};

void PrintTo(const ModeAttack& a, std::ostream* os) { *os << a.label; }

const ModeAttack kModeAttacks[] = {
    // arj restores the set-user-ID and set-group-ID bits, and a mode that
    // everybody may write.
    {"ArjSetuidAndWritableForAll", "arj", 'a',
     [](const ScratchDir& work, const std::string& archive) {
       placeList142(work);
       ASSERT_EQ(::chmod(work.file("tqwnet.142").c_str(), 06777), 0);
       ASSERT_TRUE(run(in(work) + "arj a -y " + shellWord(archive) + " tqwnet.142 >/dev/null"));
     }},
    // lhasa restores the owner the archive names, as root.
    {"LhaSetuidOfAnotherOwner", "lha", 'l',
     [](const ScratchDir&, const std::string& archive) {
       writeFile(archive, lh2File("tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142"), 0106777, 1234) +
                              std::string(1, '\0'));
     }},
    {"ZipWritableForAll", "unzip", 'z',
     [](const ScratchDir&, const std::string& archive) {
       writeFile(archive, zipOf({{"tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142"), 0100777}}));
     }},
};

class MemberModes : public ::testing::TestWithParam<ModeAttack> {};

// A list taken from an archive is a file of the program's own, like one it
// writes: its owner and group, the mode of a new file; nothing the archive
// asked for.
TEST_P(MemberModes, AnUnpackedListGetsTheOwnerAndModeOfAFileTheProgramMakes) {
  NEEDS_REAL_FIXTURES();
  const ModeAttack& attack = GetParam();
  if (!haveProgram(attack.program)) GTEST_SKIP() << attack.program << " is not installed";
  Site site;
  const std::string archive = site.at(std::string("arc/tqwnet.") + attack.letter + "42");
  {
    ScratchDir work;
    attack.make(work, archive);
    if (::testing::Test::HasFatalFailure()) return;
  }
  setMTime(archive, utc(2026, 5, 22, 18));

  BinaryRun result = site.runAt(kAttackRun);
  EXPECT_EQ(result.status, 0) << result.out;
  ASSERT_EQ(site.listDirectory(), std::vector<std::string>{"tqwnet.142"}) << result.out;
  struct stat st;
  ASSERT_EQ(::stat(site.at("nl/tqwnet.142").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
}

INSTANTIATE_TEST_SUITE_P(Sample, MemberModes, ::testing::ValuesIn(kModeAttacks),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// One name twice in an archive, in two letter cases: a sound list and junk.
// The sound one is taken in this run whichever comes first; the junk costs
// it nothing.
TEST(HostileLists, CaseTwinsInAnArchiveGiveTheSoundListInThisRun) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  const struct {
    const char* sound;
    const char* junk;
    int status;  // 10 when the junk is weighed (and refused) first
  } cases[] = {{"TQWNET.142", "tqwnet.142", 0}, {"tqwnet.142", "TQWNET.142", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound);
    Site site;
    writeFile(site.at("arc/tqwnet.z42"),
              zipOf({{c.sound, tqwList("tqwnet.z42", "tqwnet.142")}, {c.junk, junk(300)}}));
    setMTime(site.at("arc/tqwnet.z42"), utc(2026, 5, 22, 18));
    BinaryRun result = site.runAt(kAttackRun);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(firstListState(site.at("KORVANE.Dat")).listDay, 142);
    EXPECT_EQ(site.listDirectory(), std::vector<std::string>{c.sound});
    EXPECT_TRUE(site.dir.read(std::string("nl/") + c.sound) == tqwList("tqwnet.z42", "tqwnet.142"));
    EXPECT_NE(snapshot(site.at("db")), site.database);
    EXPECT_EQ(site.strayEntries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A member name with line ends in it is shown in one line, its control
// characters as "?": it cannot write lines of its own into the status log
// or the report.
TEST(HostileLists, AMemberNameCannotWriteLinesOfItsOwn) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("lha")) GTEST_SKIP() << "lha is not installed";
  Site site;
  const std::string forged = "23 May 12:00:00 KRVN New list \"tqwnet.142\" checked";
  writeFile(site.at("arc/tqwnet.l42"),
            lh2Symlink("x\r\n  " + forged + "\r", "y") +
                lh0Member("tqwnet.142", tqwList("tqwnet.z42", "tqwnet.142")) + std::string(1, '\0'));
  setMTime(site.at("arc/tqwnet.l42"), utc(2026, 5, 22, 18));
  BinaryRun result = site.runAt(kAttackRun);
  EXPECT_EQ(result.status, 14) << result.out;  // a member not unpacked
  const std::string shown = "Error: symbolic link \"x??  " + forged + "?\" in \"" +
                            site.at("arc/tqwnet.l42") + "\" not unpacked";
  EXPECT_NE(result.out.find(shown + "\n"), std::string::npos) << result.out;
  const std::vector<std::string> log = logTexts(site.dir.read("korvane.log"));
  EXPECT_NE(std::find(log.begin(), log.end(), shown), log.end());
  for (const std::string& line : log) EXPECT_NE(line.rfind("New list", 0), 0u) << line;
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// files.bbs of the archive directory planted as a link to a file of
// another: the file is neither written nor copied beside the archives, the
// link stays as it is, and the archive is made all the same.
TEST(HostileLists, AFilesBbsThatIsALinkIsLeftAlone) {
  NEEDS_REAL_FIXTURES();
  if (!haveProgram("zip") || !haveProgram("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  Site site;
  site.dir.write("KORVANE.CFG", site.dir.read("KORVANE.CFG") +
                                    "  ArcMethod ZIP,z\n  ArcListDesc tqwNet list of %D\n");
  site.dir.write("outside/secret", "not for the download area\n");
  ::chmod(site.at("outside/secret").c_str(), 0600);
  fs::create_symlink(site.at("outside/secret"), site.at("arc/files.bbs"));
  BinaryRun packed = site.runAt("2026-05-16 13:00:00", {"-i"});
  EXPECT_EQ(packed.status, 14) << packed.out;  // no description
  EXPECT_TRUE(zipMember(site.at("arc/tqwnet.z35"), "tqwnet.135") == site.list135);
  EXPECT_EQ(site.dir.read("outside/secret"), "not for the download area\n");
  EXPECT_EQ(fs::read_symlink(site.at("arc/files.bbs")), site.at("outside/secret"));
  EXPECT_EQ(site.dir.list("arc"), (std::vector<std::string>{"files.bbs", "tqwnet.z35"}));
}

}  // namespace
}  // namespace korvane::test
