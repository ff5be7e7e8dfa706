/*
 * Serves requests below kLarge from operator new and maps larger ones straight from the system,
 * cut to start on a huge-page boundary. No block records which way it was made: releaseLarge
 * decides again from the byte count, so it must be given the same count as allocateLarge.
 */
#include "common/large_array.h"

#include <sys/mman.h>

#include <cstdint>

namespace korvane {
namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to whole huge pages, 3 MiB to 4 MiB; allocation and release share it so that munmap
// covers the whole mapping.
std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* allocateLarge(std::size_t bytes) {
  if (bytes < kLarge) return ::operator new(bytes);
  const std::size_t size = mappedSize(bytes);
  // Twice a huge page over, so that the part used can start on a huge-page
  // boundary; the rest is given back at once.
  const std::size_t reserved = size + kHugePage;
  void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  // With size 2 MiB and a start 1 MiB past a boundary, 1 MiB is unmapped in front and 1 MiB
  // behind.
  auto aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::size_t after = reserved - (aligned - start) - size;
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + size), after);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void releaseLarge(void* memory, std::size_t bytes) noexcept {
  if (!memory) return;
  if (bytes < kLarge) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, mappedSize(bytes));
}

}  // namespace korvane
