// Shared set-up of the compiler tests: a configuration built in code, one
// Version7 block with its lists in a scratch directory, a CompileContext in
// memory or file mode, and decoding of what the reader wrote. A list is
// compiled as the compile driver compiles it, with its commands and exports
// around the reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/build_profile.h"
#include "common/encoding.h"
#include "common/nodelist_crc.h"
#include "common/platform.h"
#include "compile/compile_context.h"
#include "compile/data_record.h"
#include "compile/entry_store.h"
#include "compile/override_tables.h"
#include "config/config_types.h"
#include "config/run_plan.h"
#include "index/list_compile.h"
#include "run/output.h"
#include "run/run_state.h"
#include "support/store_entries.h"
#include "support/test_support.h"

namespace korvane::test {

// A message that keeps its text (line feeds as they were handed over).
class RecordingSink : public MessageSink {
 public:
  void appendText(const char* format, va_list args) override {
    char buffer[4096];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n > 0) text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  }
  std::string text;
};

// Records the programs it is asked to start instead of starting them.
class RecordingPlatform : public FaultPlatform {
 public:
  ProcessResult spawn(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return {true, 0};
  }
  std::vector<std::vector<std::string>> started;
};

struct DecodedRecord {
  FidoAddress address;
  int16_t hubOrPoint = 0;
  uint16_t cost = 0, fee = 0, flags = 0;
  uint8_t modemType = 0, baudCode = 0;
  std::string phone, password, systemName, sysopName, location;
  uint32_t offset = 0;
};

inline std::vector<DecodedRecord> decodeRecords(const std::string& data) {
  constexpr std::size_t kRecordHeader = 22;
  std::vector<DecodedRecord> records;
  std::size_t at = 0;
  while (at + kRecordHeader <= data.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + at;
    DecodedRecord r;
    r.offset = static_cast<uint32_t>(at);
    r.address = {getS16(p), getS16(p + 2), getS16(p + 4), 0};
    r.hubOrPoint = getS16(p + 6);
    r.cost = getU16(p + 8);
    r.fee = getU16(p + 10);
    r.flags = getU16(p + 12);
    r.modemType = p[14];
    r.baudCode = p[21];
    if (r.flags & kV7FlagPoint) r.address.point = r.hubOrPoint;
    std::size_t phoneLength = p[15], passwordLength = p[16], packed = p[20];
    const char* variable = reinterpret_cast<const char*>(p + kRecordHeader);
    r.phone.assign(variable, phoneLength);
    r.password.assign(variable + phoneLength, passwordLength);
    std::string text = unpackText(p + kRecordHeader + phoneLength + passwordLength, packed);
    r.systemName = text.substr(0, p[17]);
    r.sysopName = text.substr(p[17], p[18]);
    r.location = text.substr(std::size_t(p[17]) + p[18], p[19]);
    records.push_back(r);
    at += kRecordHeader + phoneLength + passwordLength + packed;
  }
  EXPECT_EQ(at, data.size()) << "records do not fill the data file exactly";
  return records;
}

inline DialEntry catchAllDial(const char* replacement = "") {
  DialEntry entry;
  entry.replacement = replacement;
  return entry;
}

// A list text with CR LF line ends and a correct ";A" header CRC.
inline std::string withHeader(const std::string& body, const char* title = "Test Nodelist for Day number 005") {
  uint16_t crc = updateNodelistCrc(body, 0);
  char header[160];
  std::snprintf(header, sizeof header, ";A %s : %05u\r\n", title, crc);
  return header + body;
}

inline std::string crlf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

class CompileSetup {
 public:
  explicit CompileSetup(bool memoryMode = true) : memoryMode_(memoryMode) {
    DialTable dial;
    dial.entries.push_back(catchAllDial());
    config.global.dialTable = dial;
    auto def = std::make_unique<CompileDef>();
    def->databasePath = dir.file("NODEX");
    compileDef = def.get();
    config.compileDefs.push_back(std::move(def));
    runState().reportMessage = &reportSink;
    runState().commentsMessage = &commentsSink;
  }
  ~CompileSetup() {
    runState().reportMessage = nullptr;
    runState().commentsMessage = nullptr;
  }

  ListDef& addList(const std::string& name, const std::string& content,
                   AddressPattern address = kAnyAddress) {
    dir.write(name, content);
    auto list = std::make_unique<ListDef>();
    list->compileList = true;
    list->name = dir.file(name);
    list->defaultAddress = address;
    ListDef& ref = *list;
    compileDef->lists.push_back(std::move(list));
    runOf(ref).state.listDay = 5;
    return ref;
  }

  // The run's record of a list, made when first asked for; it follows the
  // exports added to the list since.
  ListRun& runOf(const ListDef& list) {
    auto found = runs_.find(&list);
    if (found == runs_.end()) found = runs_.emplace(&list, makeListRun(list)).first;
    ListRun& run = found->second;
    for (std::size_t i = run.exports.size(); i < list.exports.size(); ++i) {
      run.exports.emplace_back().actualName = list.exports[i]->name;
    }
    return run;
  }

  // The run's record of an export of one of the lists.
  ExportRun& exportRun(const ExportDef& exportDef) {
    for (const auto& list : compileDef->lists) {
      for (std::size_t i = 0; i < list->exports.size(); ++i) {
        if (list->exports[i].get() == &exportDef) return runOf(*list).exports[i];
      }
    }
    ADD_FAILURE() << "not an export of the lists";
    static ExportRun none;
    return none;
  }

  void open() {
    if (data) return;
    compileTables = buildOverrideTables(compileDef->overrides);
    context.compileTables = compileTables.get();
    data = openStream("NODEX.DAT");
    context.dataFile = data.get();
    if (memoryMode_) {
      store = std::make_unique<EntryStore>();
      sink = std::make_unique<StoreSink>(*store);
    } else {
      addressEntries = openStream("NodexNdx.$$$");
      if (!compileDef->sysopIndexPath.empty() || !compileDef->userListPath.empty()) {
        sysopEntries = openStream("SysOpLst.$$$");
      }
      sink = std::make_unique<EntryFileSink>(addressEntries.get(), sysopEntries.get());
    }
    context.entries = sink.get();
  }

  bool compile(ListDef& list) {
    open();
    bool needed = false;
    // Taken as the compile driver takes it: a failure that ends the run is
    // told and ends it.
    bool result = valueOf(compileList(config, list, runOf(list), context, *compileDef, needed));
    exportNeeded = exportNeeded || needed;
    return result;
  }

  // Closes the output streams (once) and decodes the data file.
  std::vector<DecodedRecord> records() {
    finish();
    return decodeRecords(dir.read("NODEX.DAT"));
  }

  // Memory mode's store entries, in store order, once the output is closed.
  const std::vector<const uint8_t*>& storeEntries() {
    finish();
    return storeEntries_;
  }

  void finish() {
    for (auto* stream : {data.get(), addressEntries.get(), sysopEntries.get()}) {
      if (stream) stream->close();
    }
    if (store && !storeFinished_) {
      storeEntries_ = korvane::storeEntries(*store);
      storeFinished_ = true;
    }
  }

  ScratchDir dir;
  Configuration config;
  CompileDef* compileDef = nullptr;
  CompileContext context;
  std::unique_ptr<OverrideTables> compileTables;
  std::unique_ptr<OutputStream> data, addressEntries, sysopEntries;
  std::unique_ptr<EntryStore> store;
  std::unique_ptr<EntrySink> sink;
  RecordingSink reportSink, commentsSink;
  bool exportNeeded = false;

 private:
  std::unique_ptr<OutputStream> openStream(const std::string& name) {
    auto file = platform().open(dir.file(name), Access::Write, Share::DenyAll);
    EXPECT_TRUE(file) << name;
    return std::make_unique<OutputStream>(std::move(file), buildProfile().streamBuffer,
                                          LineEnds::AsWritten);
  }

  bool memoryMode_;
  bool storeFinished_ = false;
  std::vector<const uint8_t*> storeEntries_;
  std::map<const ListDef*, ListRun> runs_;
};

}  // namespace korvane::test
