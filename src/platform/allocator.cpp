#include "platform/allocator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace ravlin {

namespace {

// Blocks this large are mapped pages of their own: growing one remaps its
// pages instead of copying them and faulting in fresh ones, which is what
// the columns of a large document do over and over, from their first tens
// of kilobytes on.
constexpr size_t kMapThreshold = 64u << 10;
constexpr size_t kPage = 4096;

// A mapped block is a run of pieces, each a range of one kernel mapping:
// its first fresh mapping and the kept ranges a PageReuse moved into it.
// The pieces are listed in a header at the block's start; the caller's
// bytes follow it.
// Smaller ranges are returned at once: moving them costs more than the
// faults they save.
constexpr size_t kMinKeptRange = 64u << 10;
constexpr uint32_t kMaxPieces = 63;

struct Piece {
  uint64_t offset;
  uint64_t length;
};

struct MapHeader {
  uint64_t mapped;  // bytes of the whole block, header included
  uint32_t pieceCount;
  uint32_t unused;
  Piece pieces[kMaxPieces];
};
constexpr size_t kHeader = sizeof(MapHeader);
static_assert(kHeader % 16 == 0 && kHeader == 1024);

size_t pageRound(size_t size) { return (size + kPage - 1) & ~(kPage - 1); }

bool isMapped(size_t size, size_t align) { return size >= kMapThreshold && align <= 16; }

void* mapFresh(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool movePages(uintptr_t from, size_t length, uintptr_t to) {
  void* p = mremap(reinterpret_cast<void*>(from), length, length, MREMAP_MAYMOVE | MREMAP_FIXED,
                   reinterpret_cast<void*>(to));
  return p != MAP_FAILED;
}

// Moves kept ranges under the untouched end [from, mapped) of the block at
// `base`, which its last piece holds, as far as they reach.
void fillFromKept(KeptPages* reuse, uintptr_t base, MapHeader& h, uint64_t from) {
  if (reuse == nullptr) return;
  KeptPages& kept = *reuse;
  while (from < h.mapped && kept.count > 0 && h.pieceCount + 2 <= kMaxPieces) {
    // The smallest range that covers what is left, else the largest: as
    // few pieces as can be.
    const uint64_t wanted = h.mapped - from;
    size_t pick = 0;
    for (size_t i = 1; i < kept.count; ++i) {
      const size_t have = kept.ranges[pick].length;
      const size_t length = kept.ranges[i].length;
      if (have >= wanted ? (length >= wanted && length < have) : length > have) pick = i;
    }
    std::swap(kept.ranges[pick], kept.ranges[kept.count - 1]);
    KeptPages::Range& r = kept.ranges[kept.count - 1];
    const size_t take = r.length < h.mapped - from ? r.length : static_cast<size_t>(h.mapped - from);
    if (!movePages(r.start, take, base + from)) return;
    // The last piece splits around the moved range.
    Piece& last = h.pieces[h.pieceCount - 1];
    const uint64_t lastEnd = last.offset + last.length;
    if (last.offset == from) {
      last.length = take;
    } else {
      last.length = from - last.offset;
      h.pieces[h.pieceCount++] = Piece{from, take};
    }
    if (from + take < lastEnd) h.pieces[h.pieceCount++] = Piece{from + take, lastEnd - from - take};
    from += take;
    r.start += take;
    r.length -= take;
    kept.bytes -= take;
    if (r.length < kMinKeptRange) {
      if (r.length > 0) munmap(reinterpret_cast<void*>(r.start), r.length);
      kept.bytes -= r.length;
      --kept.count;
    }
  }
  // A block with no room left for pieces takes fresh pages for the rest;
  // as many kept ones go, so that keeping never adds to what the process
  // holds.
  uint64_t fresh = h.mapped - from;
  while (fresh > 0 && kept.count > 0) {
    KeptPages::Range& r = kept.ranges[kept.count - 1];
    const size_t drop = r.length < fresh ? r.length : static_cast<size_t>(fresh);
    munmap(reinterpret_cast<void*>(r.start + r.length - drop), drop);
    r.length -= drop;
    kept.bytes -= drop;
    fresh -= drop;
    if (r.length == 0) --kept.count;
  }
}

// Keeps the pieces of a released block, or returns them to the system.
void keepOrUnmap(KeptPages* kept, uintptr_t base, const MapHeader& h) {
  for (uint32_t i = 0; i < h.pieceCount; ++i) {
    const Piece& p = h.pieces[i];
    const bool keep = kept != nullptr && p.length >= kMinKeptRange && kept->count < KeptPages::kMaxRanges &&
                      p.length <= KeptPages::kMaxBytes - kept->bytes;
    if (keep) {
      kept->ranges[kept->count++] = KeptPages::Range{base + p.offset, p.length};
      kept->bytes += p.length;
    } else {
      munmap(reinterpret_cast<void*>(base + p.offset), p.length);
    }
  }
}

void* allocateMapped(KeptPages* kept, size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  void* p = mapFresh(bytes);
  if (p == nullptr) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(p);
  MapHeader h{};
  h.mapped = bytes;
  h.pieceCount = 1;
  h.pieces[0] = Piece{0, bytes};
  fillFromKept(kept, base, h, 0);
  std::memcpy(p, &h, sizeof h);
  return static_cast<char*>(p) + kHeader;
}

void releaseMapped(KeptPages* kept, void* ptr) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(ptr) - kHeader;
  MapHeader h;
  std::memcpy(&h, reinterpret_cast<void*>(base), sizeof h);
  keepOrUnmap(kept, base, h);
}

// Grows a mapped block of `oldSize` bytes to hold `size`. One piece grows by
// remapping; several are moved one by one to a fresh mapping of the new
// size, each to its own offset. A block of as many pieces as its header
// lists is copied to a new one instead.
void* reallocateMapped(KeptPages* kept, void* ptr, size_t oldSize, size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  uintptr_t base = reinterpret_cast<uintptr_t>(ptr) - kHeader;
  MapHeader h;
  std::memcpy(&h, reinterpret_cast<void*>(base), sizeof h);
  if (bytes <= h.mapped) return ptr;
  const uint64_t oldMapped = h.mapped;
  if (h.pieceCount == kMaxPieces) {
    void* moved = allocateMapped(kept, size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, ptr, oldSize);
    releaseMapped(kept, ptr);
    return moved;
  }
  if (h.pieceCount == 1) {
    void* p = mremap(reinterpret_cast<void*>(base), oldMapped, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    base = reinterpret_cast<uintptr_t>(p);
    h.pieces[0].length = bytes;
  } else {
    void* fresh = mapFresh(bytes);
    if (fresh == nullptr) return nullptr;
    const auto to = reinterpret_cast<uintptr_t>(fresh);
    bool moving = true;
    for (uint32_t i = 0; i < h.pieceCount; ++i) {
      const Piece& p = h.pieces[i];
      moving = moving && movePages(base + p.offset, p.length, to + p.offset);
      if (moving) continue;
      // A move the system refuses (too many mappings, say) leaves the rest
      // to be copied into the fresh pages below them.
      std::memcpy(reinterpret_cast<void*>(to + p.offset), reinterpret_cast<void*>(base + p.offset), p.length);
      munmap(reinterpret_cast<void*>(base + p.offset), p.length);
    }
    base = to;
    h.pieces[h.pieceCount++] = Piece{oldMapped, bytes - oldMapped};
  }
  h.mapped = bytes;
  fillFromKept(kept, base, h, oldMapped);
  std::memcpy(reinterpret_cast<void*>(base), &h, sizeof h);
  return reinterpret_cast<char*>(base) + kHeader;
}

void* gpaAllocate(void* context, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (isMapped(size, align)) return allocateMapped(static_cast<KeptPages*>(context), size);
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void gpaRelease(void* context, void* ptr, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (isMapped(size, align)) {
    releaseMapped(static_cast<KeptPages*>(context), ptr);
    return;
  }
  std::free(ptr);
}

void* gpaReallocate(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) {
  if (oldSize == 0) oldSize = 1;
  if (newSize == 0) newSize = 1;
  if (isMapped(oldSize, align) && isMapped(newSize, align)) return reallocateMapped(static_cast<KeptPages*>(context), ptr, oldSize, newSize);
  void* moved = gpaAllocate(context, newSize, align);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, oldSize < newSize ? oldSize : newSize);
  gpaRelease(context, ptr, oldSize, align);
  return moved;
}

constexpr Allocator kGeneral{gpaAllocate, gpaRelease, nullptr, gpaReallocate};

}  // namespace

const Allocator& generalAllocator() { return kGeneral; }

namespace {

// Pages a finished conversion handed over for the next one, as the process
// allocator's own free memory; whichever conversion starts next takes them.
struct HandedPages {
  std::mutex lock;
  KeptPages pages;
};

HandedPages& handedPages() {
  static HandedPages handed;
  return handed;
}

void unmapRange(const KeptPages::Range& r) { munmap(reinterpret_cast<void*>(r.start), r.length); }

// Bytes of the range that are in memory.
size_t residentBytes(const KeptPages::Range& r) {
  unsigned char flags[256];
  size_t resident = 0;
  for (size_t offset = 0; offset < r.length;) {
    const size_t pages = (r.length - offset) / kPage < sizeof flags ? (r.length - offset) / kPage : sizeof flags;
    if (mincore(reinterpret_cast<void*>(r.start + offset), pages * kPage, flags) != 0) return 0;
    for (size_t i = 0; i < pages; ++i) resident += (flags[i] & 1) != 0 ? kPage : 0;
    offset += pages * kPage;
  }
  return resident;
}

}  // namespace

PageReuse::PageReuse(const Allocator& backing) : allocator_(backing) {
  // Only the general allocator's blocks have the header the moves need.
  if (backing.allocateFn != gpaAllocate) return;
  allocator_ = Allocator{gpaAllocate, gpaRelease, &kept_, gpaReallocate};
  HandedPages& handed = handedPages();
  std::lock_guard<std::mutex> guard(handed.lock);
  kept_ = handed.pages;
  handed.pages.count = 0;
  handed.pages.bytes = 0;
}

void PageReuse::handOver(size_t residentLimit) {
  size_t resident[KeptPages::kMaxRanges];
  for (size_t i = 0; i < kept_.count; ++i) resident[i] = residentBytes(kept_.ranges[i]);
  handOverMeasured(residentLimit, resident);
}

void PageReuse::handOverMeasured(size_t residentLimit, const size_t* resident) {
  HandedPages& handed = handedPages();
  std::lock_guard<std::mutex> guard(handed.lock);
  KeptPages& to = handed.pages;
  for (size_t i = 0; i < kept_.count; ++i) {
    const KeptPages::Range& r = kept_.ranges[i];
    // A range mostly never touched saves nothing: its pages would fault in
    // the next conversion as they would in a fresh mapping.
    if (resident[i] >= r.length / 2 && resident[i] <= residentLimit && to.count < KeptPages::kMaxRanges &&
        r.length <= KeptPages::kMaxBytes - to.bytes) {
      to.ranges[to.count++] = r;
      to.bytes += r.length;
      residentLimit -= resident[i];
    } else {
      unmapRange(r);
    }
  }
  kept_.count = 0;
  kept_.bytes = 0;
}

void PageReuse::returnPages() {
  for (size_t i = 0; i < kept_.count; ++i) unmapRange(kept_.ranges[i]);
  kept_.count = 0;
  kept_.bytes = 0;
}

void PageReuse::handOverBelowPeak(size_t coming) {
  const ProcessMemory m = processMemory();
  if (!m.known) {
    returnPages();
    return;
  }
  size_t resident[KeptPages::kMaxRanges];
  size_t keptResident = 0;
  for (size_t i = 0; i < kept_.count; ++i) {
    resident[i] = residentBytes(kept_.ranges[i]);
    keptResident += resident[i];
  }
  // The kept pages are part of the resident memory already.
  const size_t after = m.resident + coming;
  const size_t over = after > m.peak ? after - m.peak : 0;
  handOverMeasured(keptResident > over ? keptResident - over : 0, resident);
}

ProcessMemory processMemory() {
  ProcessMemory m;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss <= 0) return m;
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return m;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) return m;
  // "size resident shared ...", in pages.
  const char* end = text + n;
  const char* p = static_cast<const char*>(std::memchr(text, ' ', static_cast<size_t>(n)));
  size_t residentPages = 0;
  if (p == nullptr || std::from_chars(p + 1, end, residentPages).ec != std::errc()) return m;
  m.peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
  m.resident = residentPages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  m.known = true;
  return m;
}

}  // namespace ravlin
