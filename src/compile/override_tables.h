// Address-sorted lookup tables of the per-node overrides (Password, Phone,
// NodeFlags, Flags, Cost) of one Version7 block or one NodeList block.
//
// Use by the compile driver:
//   std::unique_ptr<OverrideTables> tables = buildOverrideTables(def.overrides);
//   context.compileTables = tables.get();
//   ... compileList for every list ...
//   context.compileTables = nullptr;
//   freeOverrideTables(tables);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/address.h"
#include "config/config_types.h"

namespace korvane {

enum class OverrideKind { Password, Phone, NodeFlags, Flags, Cost };

// Each table refers to the configuration's entries (which outlive it), sorted
// by compareAddresses; a kind without entries has an empty table. Entries
// with the same address keep their configuration order.
struct OverrideTables {
  std::vector<const PasswordOverride*> passwords;
  std::vector<const PhoneOverride*> phones;
  std::vector<const NodeFlagsOverride*> nodeFlags;
  std::vector<const FlagsOverride*> flags;
  std::vector<const CostOverride*> costs;
  // The addresses of each table (by OverrideKind) as numbers in address
  // order, searched instead of the entries themselves.
  std::array<std::vector<uint64_t>, 5> keys;
  // The addresses of all five, each once and in order: most entries of a
  // list have no override at all, which one search tells.
  std::vector<uint64_t> anyKind;

  // No override of any kind.
  bool empty() const { return anyKind.empty(); }
};

std::unique_ptr<OverrideTables> buildOverrideTables(const NodeOverrides& overrides);
// Releases the tables (only the arrays; the configuration is not touched).
void freeOverrideTables(std::unique_ptr<OverrideTables>& tables);

// Whether either table set (nullptr: none) holds an override of any kind
// for exactly this address.
bool hasAnyOverride(const FidoAddress& address, const OverrideTables* listTables,
                    const OverrideTables* compileTables);

template <OverrideKind kind> struct OverrideEntryOf;
template <> struct OverrideEntryOf<OverrideKind::Password> { using type = PasswordOverride; };
template <> struct OverrideEntryOf<OverrideKind::Phone> { using type = PhoneOverride; };
template <> struct OverrideEntryOf<OverrideKind::NodeFlags> { using type = NodeFlagsOverride; };
template <> struct OverrideEntryOf<OverrideKind::Flags> { using type = FlagsOverride; };
template <> struct OverrideEntryOf<OverrideKind::Cost> { using type = CostOverride; };

// The override of that kind for exactly this address (all four parts): the
// list-level one when there is one, else the compile-level one, else
// nullptr. Either table set may be absent (nullptr). When one table holds
// several entries for the address, the first in configuration order wins.
template <OverrideKind kind>
const typename OverrideEntryOf<kind>::type* findOverride(const FidoAddress& address,
                                                         const OverrideTables* listTables,
                                                         const OverrideTables* compileTables);

extern template const PasswordOverride* findOverride<OverrideKind::Password>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
extern template const PhoneOverride* findOverride<OverrideKind::Phone>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
extern template const NodeFlagsOverride* findOverride<OverrideKind::NodeFlags>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
extern template const FlagsOverride* findOverride<OverrideKind::Flags>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);
extern template const CostOverride* findOverride<OverrideKind::Cost>(
    const FidoAddress&, const OverrideTables*, const OverrideTables*);

}  // namespace korvane
