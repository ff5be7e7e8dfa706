// Override lookup: one sorted array of references per kind and level,
// searched by binary search.
#include "compile/override_tables.h"

#include <algorithm>

namespace korvane {
namespace {

template <typename Entry>
void buildTable(const std::vector<Entry>& entries, std::vector<const Entry*>& table) {
  table.clear();
  if (entries.empty()) return;
  table.reserve(entries.size());
  for (const Entry& entry : entries) table.push_back(&entry);
  // Stable, so that a lookup meets the first entry in configuration order
  // among several for one address.
  std::stable_sort(table.begin(), table.end(), [](const Entry* a, const Entry* b) {
    return compareAddresses(a->address, b->address) < 0;
  });
}

template <typename Entry>
const Entry* search(const std::vector<const Entry*>& table, const FidoAddress& address) {
  if (table.empty()) return nullptr;
  auto it = std::lower_bound(table.begin(), table.end(), address,
                             [](const Entry* entry, const FidoAddress& key) {
                               return compareAddresses(entry->address, key) < 0;
                             });
  if (it == table.end() || compareAddresses((*it)->address, address) != 0) return nullptr;
  return *it;
}

template <OverrideKind kind>
const auto& tableOf(const OverrideTables& tables) {
  if constexpr (kind == OverrideKind::Password) return tables.passwords;
  else if constexpr (kind == OverrideKind::Phone) return tables.phones;
  else if constexpr (kind == OverrideKind::NodeFlags) return tables.nodeFlags;
  else if constexpr (kind == OverrideKind::Flags) return tables.flags;
  else return tables.costs;
}

}  // namespace

std::unique_ptr<OverrideTables> buildOverrideTables(const NodeOverrides& overrides) {
  auto tables = std::make_unique<OverrideTables>();
  buildTable(overrides.passwords, tables->passwords);
  buildTable(overrides.phones, tables->phones);
  buildTable(overrides.nodeFlags, tables->nodeFlags);
  buildTable(overrides.flags, tables->flags);
  buildTable(overrides.costs, tables->costs);
  return tables;
}

void freeOverrideTables(std::unique_ptr<OverrideTables>& tables) { tables.reset(); }

template <OverrideKind kind>
const typename OverrideEntryOf<kind>::type* findOverride(const FidoAddress& address,
                                                         const OverrideTables* listTables,
                                                         const OverrideTables* compileTables) {
  if (listTables) {
    if (auto* found = search(tableOf<kind>(*listTables), address)) return found;
  }
  if (compileTables) return search(tableOf<kind>(*compileTables), address);
  return nullptr;
}

template const PasswordOverride* findOverride<OverrideKind::Password>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
template const PhoneOverride* findOverride<OverrideKind::Phone>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
template const NodeFlagsOverride* findOverride<OverrideKind::NodeFlags>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
template const FlagsOverride* findOverride<OverrideKind::Flags>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
template const CostOverride* findOverride<OverrideKind::Cost>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);

}  // namespace korvane
