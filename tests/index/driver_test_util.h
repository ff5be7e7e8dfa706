// A Version7 definition built in code for the compile driver tests, and a
// synthetic nodelist in the real format.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "common/nodelist_crc.h"
#include "common/path.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/compile_driver.h"
#include "index/work_directory.h"
#include "support/test_support.h"

namespace korvane::test {

// ";A" header with the body's CRC, CR LF line ends throughout.
inline std::string withCrcHeader(const std::string& body, int day = 5) {
  char header[160];
  std::snprintf(header, sizeof header,
                ";A Synthetic Nodelist for Friday, January 1, 2021 -- Day number %03d : %05u\r\n",
                day, updateNodelistCrc(body, 0));
  return header + body;
}

// Zones, regions, hosts, hubs, nodes (some Pvt, Hold, Down), points, some
// sysops running several systems, and one node listed twice.
inline std::string syntheticNodelist(int systems, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string body;
  char line[256];
  int made = 0;
  auto add = [&](const char* keyword, int number, const char* sysop, bool dialable) {
    char phone[32];
    if (dialable) {
      std::snprintf(phone, sizeof phone, "%u-%u-%u", unsigned(1 + rng() % 99),
                    unsigned(100 + rng() % 900), unsigned(1000 + rng() % 9000));
    } else {
      std::snprintf(phone, sizeof phone, "-Unpublished-");
    }
    std::snprintf(line, sizeof line, "%s,%d,Sys_%d_%u,City_%u,%s,%s,%u,CM,XA,V34\r\n", keyword,
                  number, made, unsigned(rng() % 1000), unsigned(rng() % 50), sysop, phone,
                  unsigned(300 * (1 + rng() % 100)));
    body += line;
    ++made;
  };
  char sysop[64];
  for (int zone = 1; made < systems; ++zone) {
    std::snprintf(sysop, sizeof sysop, "Zone_Coordinator_%d", zone);
    add("Zone", zone, sysop, true);
    body += ";S a comment line\r\n";
    for (int region = 10; region < 20 && made < systems; ++region) {
      add("Region", zone * 100 + region, "Region_Sysop", true);
      for (int host = 0; host < 8 && made < systems; ++host) {
        add("Host", zone * 1000 + region * 10 + host, "Host_Sysop", rng() % 4 != 0);
        for (int hub = 100; hub < 700 && made < systems; hub += 100) {
          add("Hub", hub, "Hub_Sysop", true);
          for (int node = hub + 1; node < hub + 30 && made < systems; ++node) {
            std::snprintf(sysop, sizeof sysop, "Sysop_%u", unsigned(rng() % 5000));
            unsigned kind = rng() % 20;
            const char* keyword = kind == 0 ? "Pvt" : kind == 1 ? "Hold" : kind == 2 ? "Down" : "";
            add(keyword, node, sysop, kind != 0);
            if (kind == 3) add("", node, sysop, true);  // listed twice
            if (kind == 4) {
              for (int point = 1; point <= 3; ++point) add("Point", point, sysop, true);
            }
          }
        }
      }
    }
  }
  return withCrcHeader(body) + "\x1A";
}

struct DriverSetup {
  ScratchDir dir;
  Configuration config;
  CompileDef* def = nullptr;
  CompileRun run;  // the run's records of def and its lists
  SortSettings sort;
  // The run's own temporary directory; it goes with the setup, as at the
  // end of a run.
  WorkDirectory work;

  explicit DriverSetup(bool memoryMode, bool withSysops = true) {
    config.global.memoryMode = memoryMode;
    config.global.tmpPath = dir.path() + "/tmp/";
    makeDirectories(config.global.tmpPath);
    makeDirectories(dir.file("db/"));
    DialTable dial;
    dial.entries.push_back(DialEntry{});
    config.global.dialTable = dial;
    auto d = std::make_unique<CompileDef>();
    d->databasePath = dir.file("db/NODEX");
    if (withSysops) {
      d->sysopIndexPath = dir.file("db/SYSOP");
      d->userListPath = dir.file("db/USERS.LST");
    }
    def = d.get();
    config.compileDefs.push_back(std::move(d));
  }

  ListDef& addList(const std::string& name, const std::string& content) {
    dir.write("lists/" + name, content);
    return addExistingList(dir.file("lists/" + name));
  }

  ListDef& addExistingList(const std::string& path, int16_t listDay = 5) {
    auto list = std::make_unique<ListDef>();
    list->compileList = true;
    list->name = path;
    list->options.sysOpLst = true;
    ListDef& ref = *list;
    def->lists.push_back(std::move(list));
    run.lists.push_back(makeListRun(ref));
    run.lists.back().state.listDay = listDay;
    return ref;
  }

  // The errorlevel of an end of the run, -1 when the compilation returned.
  int compile() {
    return endsRunWith([&] { compileDatabase(config, *def, run, work, sort); });
  }

  std::string data() const { return readFile(def->databasePath + ".DAT"); }
  std::string index() const { return readFile(def->databasePath + ".NDX"); }
  std::string sysopIndex() const { return readFile(def->sysopIndexPath + ".NDX"); }
  std::string userList() const { return readFile(def->userListPath); }
  // The files in the temporary directory and in the run's own directory
  // below it, by name.
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names = dir.list("tmp");
    for (const std::string& sub : temporaryDirectories()) {
      for (const std::string& name : dir.list("tmp/" + sub)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The directories made in the temporary directory.
  std::vector<std::string> temporaryDirectories() const {
    std::vector<std::string> names;
    for (const std::string& name : entryNames(dir.file("tmp"))) {
      if (basePlatform().isDirectory(dir.file("tmp/" + name))) names.push_back(name);
    }
    return names;
  }
};

}  // namespace korvane::test
