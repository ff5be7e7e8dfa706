// Stand-in for the archiver lookup of the configuration reader until that
// lands; weak, so the real definition wins as soon as it is linked.
#include "common/path.h"
#include "config/archiver_defs.h"

namespace korvane {

__attribute__((weak)) const ArchiverDef* findArchiverByExtension(const ArchiverList& list,
                                                                 std::string_view extension) {
  for (const auto& a : list) {
    if (a->extension && equalsIgnoreCase(*a->extension, extension)) return a.get();
  }
  return nullptr;
}

}  // namespace korvane
