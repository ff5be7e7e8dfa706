// The cost table and the dial table of the Global section. Each is read
// from the line after its keyword up to "end" (or the end of the file).
#pragma once

#include <string_view>

#include "config/read_context.h"

namespace korvane {

// "cost": prefix, then optionally cost, fee and flags to remove per line.
void readCostTable(ReadContext& context);
// "dial": prefix and replacement/suffix per line; the costs too when no cost
// table precedes it, and then also LocalValues and LocalExchanges lines.
void readDialTable(ReadContext& context);

// Cost, fee (the cost when absent) and flags to remove (upper case) from
// the rest of a line; cost and fee -1 when nothing is given.
CostEntry readCostPart(std::string_view& cursor);

}  // namespace korvane
