// A reader of the database opens an index and the data file one after the
// other, in either order, and may be held up to 100 ms between its two
// opens. Whenever those fall during a replacement under killafter, it gets
// both files of one generation, or finds one missing; never an index of
// one generation over the data file of the other, which leads it to
// another system's record.
//
// The run is in-process: its platform notes what stands in the database
// directory before and after every erase and rename there, on a clock of
// its own that only the run's waits advance (every other step counts as
// instant, the worst case for the reader). Any two moments at most 100 ms
// apart are then the two opens of some reader.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "hardening/hardening_support.h"
#include "support/v7_reader.h"

namespace korvane::test {
namespace {

constexpr uint64_t kReaderHeldMilliseconds = 100;

std::string configText(const std::string& root) {
  return "tmppath " + root + "/tmp\nkillafter\ndial\n  -  /\nend\n"
         "Version7 " + root + "/db NODEX SYSOP\n"
         "  FidoUserLst " + root + "/db/USERS.LST\n"
         "  SysOpLst\n"
         "  NodeList " + root + "/nl/NODELIST.???\n";
}

// What stands in the database directory at each moment of a run.
class DatabaseMoments : public FaultPlatform {
 public:
  struct Moment {
    uint64_t at = 0;  // milliseconds of waiting since the run started
    Tree files;
  };

  explicit DatabaseMoments(std::string db) : db_(std::move(db)) {
    fakeSync = true;
    pinnedNow = noonOfDay(2026, 130);
  }

  bool erase(const std::string& path) override {
    return step(path, [&] { return FaultPlatform::erase(path); });
  }
  bool rename(const std::string& from, const std::string& to) override {
    return step(to, [&] { return FaultPlatform::rename(from, to); });
  }
  void sleepMilliseconds(unsigned milliseconds) override {
    clock_ += milliseconds;
    FaultPlatform::sleepMilliseconds(milliseconds);
  }

  const std::vector<Moment>& moments() const { return moments_; }

 private:
  bool step(const std::string& path, const std::function<bool()>& operation) {
    const bool inDatabase = path.rfind(db_ + "/", 0) == 0;
    if (inDatabase) moments_.push_back({clock_, readTree(db_)});
    const bool done = operation();
    if (inDatabase) moments_.push_back({clock_, readTree(db_)});
    return done;
  }

  const std::string db_;
  uint64_t clock_ = 0;
  std::vector<Moment> moments_;
};

// The system each sysop key names, as a whole database tells it.
void addOwners(const Tree& db, const std::string& dir, std::map<std::string, FidoAddress>& owners) {
  V7IndexReader names;
  ASSERT_TRUE(names.open(dir + "/SYSOP.NDX", V7KeyType::Name));
  for (const V7Key& key : names.leafKeys()) {
    std::optional<V7Record> record = decodeV7Record(db.at("NODEX.DAT"), key.dataOffset);
    ASSERT_TRUE(record.has_value());
    owners[key.key] = record->address;
  }
}

// A reader that has an index and a data file looks up every system of the
// index; the count of lookups that give a record of another system.
class Reader {
 public:
  explicit Reader(std::map<std::string, FidoAddress> owners) : owners_(std::move(owners)) {}

  int wrongRecords(const std::string& index, V7KeyType type, const std::string& data) {
    auto known = checked_.find({index, data});
    if (known != checked_.end()) return known->second;
    scratch_.write("index", index);
    V7IndexReader reader;
    int wrong = 0;
    if (reader.open(scratch_.file("index"), type)) {
      for (const V7Key& key : reader.leafKeys()) {
        std::optional<V7Record> record = decodeV7Record(data, key.dataOffset);
        const FidoAddress expected =
            type == V7KeyType::Address ? v7KeyAddress(key.key) : owners_.at(key.key);
        wrong += !record || !(record->address == expected);
      }
    }
    checked_[{index, data}] = wrong;
    return wrong;
  }

 private:
  const std::map<std::string, FidoAddress> owners_;
  std::map<std::pair<std::string, std::string>, int> checked_;
  ScratchDir scratch_;
};

struct Race {
  int pairs = 0;      // the reader's two opens found both files
  int wrong = 0;      // ... and a lookup gave another system's record
  int missing = 0;    // one of the files was not there
};

// Every reader whose two opens fall at most `held` apart: the index (of
// `index`) first and the data file after it, or the other way round.
Race race(const std::vector<DatabaseMoments::Moment>& moments, Reader& reader, uint64_t held) {
  Race r;
  for (const char* index : {"NODEX.NDX", "SYSOP.NDX"}) {
    const V7KeyType type = std::string(index) == "NODEX.NDX" ? V7KeyType::Address : V7KeyType::Name;
    for (std::size_t first = 0; first < moments.size(); ++first) {
      for (std::size_t second = first; second < moments.size(); ++second) {
        if (moments[second].at - moments[first].at > held) break;
        for (bool indexFirst : {true, false}) {
          const Tree& atIndex = moments[indexFirst ? first : second].files;
          const Tree& atData = moments[indexFirst ? second : first].files;
          if (!atIndex.count(index) || !atData.count("NODEX.DAT")) {
            ++r.missing;
            continue;
          }
          ++r.pairs;
          r.wrong += reader.wrongRecords(atIndex.at(index), type, atData.at("NODEX.DAT")) > 0;
        }
      }
    }
  }
  return r;
}

TEST(RacingReader, AReaderHeldUpTo100MsBetweenItsOpensNeverPairsTwoGenerations) {
  ScratchDir dir;
  const std::string db = dir.file("db");
  dir.write("KORVANE.CFG", configText(dir.path()));
  fs::create_directories(dir.file("tmp"));
  const std::string config = "-c" + dir.file("KORVANE.CFG");

  // The first database: nothing stood there to wait for.
  dir.write("nl/NODELIST.121", syntheticList(121, 20, 50));
  setMTime(dir.file("nl/NODELIST.121"), noonOfDay(2026, 121));
  DatabaseMoments first(db);
  InProcessRun made = runInProcess({config}, first);
  ASSERT_EQ(made.status, 0) << made.console;
  EXPECT_EQ(first.sleptMilliseconds, 0u);
  const Tree old = readTree(db);
  std::map<std::string, FidoAddress> owners;
  addOwners(old, db, owners);

  // The second generation moves every record of the first.
  dir.write("nl/NODELIST.122", syntheticList(122, 40, 100));
  setMTime(dir.file("nl/NODELIST.122"), noonOfDay(2026, 122));
  DatabaseMoments second(db);
  InProcessRun replaced = runInProcess({config}, second);
  ASSERT_EQ(replaced.status, 0) << replaced.console;
  addOwners(readTree(db), db, owners);
  ASSERT_GE(second.moments().size(), 12u) << "an erase and a rename of every database file";

  Reader reader(owners);
  const Race held = race(second.moments(), reader, kReaderHeldMilliseconds);
  EXPECT_EQ(held.wrong, 0) << "of " << held.pairs << " readers that found both files";
  EXPECT_GT(held.missing, 0);
  // Without the waits the same readers pair two generations: a reader
  // held a whole second does.
  EXPECT_GT(race(second.moments(), reader, 1000).wrong, 0);
}

}  // namespace
}  // namespace korvane::test
