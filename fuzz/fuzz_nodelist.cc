// The nodelist reader and entry parser on arbitrary list bytes, in memory
// mode, with a dial table, a cost override and an address filter in force.
#include <memory>

#include "common/platform.h"
#include "compile/compile_context.h"
#include "compile/entry_store.h"
#include "compile/nodelist_reader.h"
#include "compile/override_tables.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  fuzz::writeBytes("NODELIST.001", data, size);

  Configuration config;
  DialTable dial;
  dial.entries.push_back({"49", "0", "", std::nullopt});
  dial.entries.push_back({"", "00", "", std::nullopt});
  config.global.dialTable = dial;
  auto def = std::make_unique<CompileDef>();
  def->databasePath = fuzz::path("NODEX");
  def->sysDup.push_back({2, 240, 5, 0});
  def->overrides.costs.push_back({{2, 240, 1, 0}, 5, 5});
  auto list = std::make_unique<ListDef>();
  list->compileList = true;
  list->name = fuzz::path("NODELIST.001");
  list->options.sysOpLst = true;
  list->overrides.excAddr.push_back({2, 241, -1, -1});
  list->options.incCoord = 4;
  def->userListPath = fuzz::path("USERS");

  CompileContext context;
  auto tables = buildOverrideTables(def->overrides);
  context.compileTables = tables.get();
  auto file = platform().open(fuzz::path("NODEX.DAT"), Access::Write, Share::DenyAll);
  if (!file) return 0;
  OutputStream out(std::move(file), 16384, false);
  context.dataFile = &out;
  EntryStore store;
  context.store = &store;
  bool needed = false;
  try {
    compileList(config, *list, context, *def, needed);
  } catch (const RunEnded&) {
  }
  out.close();
  return 0;
}
