// Memory for the arrays of memory mode that grow with the list (the entry
// store, the sort keys, the pointer arrays): at a megabyte or more it is
// mapped apart and offered to the system for huge pages, which saves most
// of the page faults of touching it for the first time. Smaller requests
// go to the usual heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane {

// At least bytes of memory aligned for any type; throws std::bad_alloc.
void* allocateLarge(std::size_t bytes);
// Gives back what allocateLarge(bytes) returned.
void releaseLarge(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <typename U>
  explicit LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
  // Elements made without arguments are left uninitialised, as a plain
  // array's are (the arrays are filled right after they are made).
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

// Memory that steps run one after the other use in turn for arrays of
// trivially copyable items: the pages the system has cleared for the first
// step serve the later ones, which need not wait for fresh ones. What a
// step leaves in it is the next step's to overwrite.
class ReusedMemory {
 public:
  ReusedMemory() = default;
  ReusedMemory(const ReusedMemory&) = delete;
  ReusedMemory& operator=(const ReusedMemory&) = delete;
  ~ReusedMemory() { releaseLarge(memory_, bytes_); }

  // At least `bytes`, aligned for any type; when it has to grow, nothing
  // of the old contents is kept. Throws std::bad_alloc.
  void* reserve(std::size_t bytes) {
    if (bytes > bytes_) {
      releaseLarge(memory_, bytes_);
      memory_ = nullptr;
      bytes_ = 0;
      memory_ = allocateLarge(bytes);
      bytes_ = bytes;
    }
    return memory_;
  }

 private:
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace korvane
