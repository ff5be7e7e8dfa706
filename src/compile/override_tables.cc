// Override lookup: one sorted array of references per kind and level,
// searched by binary search.
#include "compile/override_tables.h"

#include <algorithm>

namespace korvane {
namespace {

// Zone, net, node and point as unsigned 16-bit numbers, in this order: the
// numbers sort as compareAddresses orders the addresses.
uint64_t addressKey(const FidoAddress& a) {
  // Each part is cut to 16 bits before widening; widened directly, a negative part such as -1
  // would set every bit above its own field. For 2:280/5.1 the key is 0x0002011800050001.
  return (static_cast<uint64_t>(static_cast<uint16_t>(a.zone)) << 48) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.net)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(a.node)) << 16) |
         static_cast<uint64_t>(static_cast<uint16_t>(a.point));
}

template <typename Entry>
void buildTable(const std::vector<Entry>& entries, std::vector<const Entry*>& table,
                std::vector<uint64_t>& keys) {
  table.clear();
  keys.clear();
  if (entries.empty()) return;
  table.reserve(entries.size());
  for (const Entry& entry : entries) table.push_back(&entry);
  // Stable, so that a lookup meets the first entry in configuration order
  // among several for one address. (The sort takes memory even for one.)
  if (table.size() > 1) {
    std::stable_sort(table.begin(), table.end(), [](const Entry* a, const Entry* b) {
      return compareAddresses(a->address, b->address) < 0;
    });
  }
  keys.reserve(table.size());
  for (const Entry* entry : table) keys.push_back(addressKey(entry->address));
}

template <typename Entry>
const Entry* search(const std::vector<const Entry*>& table, const std::vector<uint64_t>& keys,
                    const FidoAddress& address) {
  if (keys.empty()) return nullptr;
  uint64_t key = addressKey(address);
  // Finds the first key not below the wanted one: for 20 in 10, 20, 20, 30 that is index 1, the
  // entry configured earlier of the two.
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return nullptr;
  return table[static_cast<std::size_t>(it - keys.begin())];
}

// With if constexpr only the chosen return takes part in deducing the type; a plain if would not
// compile, as the tables differ in type.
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
  auto& keys = tables->keys;
  buildTable(overrides.passwords, tables->passwords, keys[int(OverrideKind::Password)]);
  buildTable(overrides.phones, tables->phones, keys[int(OverrideKind::Phone)]);
  buildTable(overrides.nodeFlags, tables->nodeFlags, keys[int(OverrideKind::NodeFlags)]);
  buildTable(overrides.flags, tables->flags, keys[int(OverrideKind::Flags)]);
  buildTable(overrides.costs, tables->costs, keys[int(OverrideKind::Cost)]);
  std::vector<uint64_t>& any = tables->anyKind;
  std::size_t total = 0;
  for (const auto& table : keys) total += table.size();
  any.reserve(total);
  for (const auto& table : keys) any.insert(any.end(), table.begin(), table.end());
  std::sort(any.begin(), any.end());
  any.erase(std::unique(any.begin(), any.end()), any.end());
  return tables;
}

bool hasAnyOverride(const FidoAddress& address, const OverrideTables* listTables,
                    const OverrideTables* compileTables) {
  const uint64_t key = addressKey(address);
  for (const OverrideTables* tables : {listTables, compileTables}) {
    if (tables && std::binary_search(tables->anyKind.begin(), tables->anyKind.end(), key)) {
      return true;
    }
  }
  return false;
}

// Also nulls the caller's pointer, so a second call does nothing; raw pointers taken from it
// earlier dangle.
void freeOverrideTables(std::unique_ptr<OverrideTables>& tables) { tables.reset(); }

template <OverrideKind kind>
const typename OverrideEntryOf<kind>::type* findOverride(const FidoAddress& address,
                                                         const OverrideTables* listTables,
                                                         const OverrideTables* compileTables) {
  constexpr int slot = static_cast<int>(kind);
  if (listTables) {
    // A hit ends the lookup here; a miss goes on to the compile-level tables.
    if (auto* found = search(tableOf<kind>(*listTables), listTables->keys[slot], address)) {
      return found;
    }
  }
  if (compileTables) return search(tableOf<kind>(*compileTables), compileTables->keys[slot], address);
  return nullptr;
}

// The template body exists only in this source file, so each kind needs its instantiation here for
// callers elsewhere to link.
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
