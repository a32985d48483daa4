#include "api/work_memory.h"

#include "engine/memory_costs.h"
#include "engine/pixel_order.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace toposweep {
namespace {

// Disjoint sets of pixel indices (path halving); `count` is the number of sets
// among the elements added so far.
struct Sets {
  std::vector<uint32_t> parent;
  uint64_t count = 0;
  explicit Sets(size_t n) : parent(n) {}
  void Add(uint32_t i) {
    parent[i] = i;
    ++count;
  }
  uint32_t Find(uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  // Joins the set of j into the set whose root is `root`, which stays the root.
  void JoinInto(uint32_t root, uint32_t j) {
    j = Find(j);
    if (j == root) return;
    parent[j] = root;
    --count;
  }
  void Join(uint32_t a, uint32_t b) { JoinInto(Find(a), b); }
};

struct Step {
  int32_t dr, dc;
};
constexpr Step kAround[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
constexpr Step kSides[] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};

uint64_t Pixels(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
}

}  // namespace

namespace {

// Per level, the components (sets of the pixels below L, joined through
// sides and corners) and holes (of the pixels at or above L, joined through
// sides; the outside, element n, joined to the border, is none): calls
// level_sets(count) with the count at each level, and touched(root) for the
// set of every pixel that entered it at that level, the outside's excluded.
template <class LevelSets, class Touched>
void ForLevelSets(const uint8_t* plane, uint32_t w, uint32_t h, LevelSets level_sets,
                  Touched touched) {
  const size_t n = size_t{w} * h;
  // Pixels in the order the sweep inserts them.
  size_t start[257];
  CountPixelsByValue(plane, n, start);
  std::vector<uint32_t> order(n);
  OrderPixelsByValue(plane, n, start, order.data());
  // Neighbours off the grid wrap to large unsigned rows or columns.
  auto join_neighbours = [&](Sets& sets, uint32_t i, const auto& steps, auto present) {
    const uint32_t r = i / w, c = i % w, root = sets.Find(i);
    for (const Step& s : steps) {
      const uint32_t rr = r + static_cast<uint32_t>(s.dr), cc = c + static_cast<uint32_t>(s.dc);
      if (rr >= h || cc >= w) continue;
      const uint32_t j = rr * w + cc;
      if (present(j)) sets.JoinInto(root, j);
    }
  };
  {
    Sets sets(n);
    for (int level = 1; level <= 256; ++level) {
      for (size_t k = start[level - 1]; k < start[level]; ++k) sets.Add(order[k]);
      for (size_t k = start[level - 1]; k < start[level]; ++k) {
        join_neighbours(sets, order[k], kAround, [&](uint32_t j) { return plane[j] < level; });
      }
      level_sets(sets.count);
      for (size_t k = start[level - 1]; k < start[level]; ++k) touched(0, level, sets.Find(order[k]));
    }
  }
  {
    Sets sets(n + 1);
    const uint32_t outside = static_cast<uint32_t>(n);
    sets.Add(outside);
    for (int level = 255; level >= 1; --level) {
      for (size_t k = start[level]; k < start[level + 1]; ++k) sets.Add(order[k]);
      for (size_t k = start[level]; k < start[level + 1]; ++k) {
        const uint32_t i = order[k];
        join_neighbours(sets, i, kSides, [&](uint32_t j) { return plane[j] >= level; });
        const uint32_t r = i / w, c = i % w;
        if (r == 0 || c == 0 || r == h - 1 || c == w - 1) sets.Join(i, outside);
      }
      level_sets(sets.count - 1);
      const uint32_t outer = sets.Find(outside);
      for (size_t k = start[level]; k < start[level + 1]; ++k) {
        const uint32_t root = sets.Find(order[k]);
        if (root != outer) touched(1, level, root);
      }
    }
  }
}

}  // namespace

CycleCounts CountCycles(const uint8_t* plane, int32_t width, int32_t height) {
  if (plane == nullptr || width <= 0 || height <= 0) return {};
  // Pixel indices, and the outside after them, are 32-bit.
  if (uint64_t(width) * uint64_t(height) >= UINT32_MAX) return {UINT64_MAX, UINT64_MAX};
  // A set that a pixel enters at a level is a cycle changed there: a run
  // begins (components, going up the levels) or ends (holes, going down).
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint16_t> seen[2] = {std::vector<uint16_t>(n + 1, 0),
                                   std::vector<uint16_t>(n + 1, 0)};
  CycleCounts counts;
  ForLevelSets(
      plane, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
      [&](uint64_t sets) { counts.level_nodes += sets; },
      [&](int kind, int level, uint32_t root) {
        uint16_t& mark = seen[kind][root];
        if (mark != level) {
          mark = static_cast<uint16_t>(level);
          ++counts.runs;
        }
      });
  return counts;
}

uint64_t RunCount(const uint8_t* plane, int32_t width, int32_t height) {
  return CountCycles(plane, width, height).runs;
}

namespace {

// By value v, the least and greatest pixels of value v (see LevelNodeBound); by
// level L, the change at L of 4 (b0 - b1) of the pixels below L.
struct LevelTallies {
  int64_t least[257] = {}, greatest[257] = {}, euler_step[258] = {};
};

// Under the order by value, then by row-major index, the pixels of `mid` less
// than their eight neighbours and those, off the border, greater than their
// four. The rows are framed by 256, so the outside never stops a least pixel
// and makes no border pixel a greatest one.
void TallyExtremes(const uint16_t* up, const uint16_t* mid, const uint16_t* down, size_t w,
                   LevelTallies& t) {
  for (size_t c = 1; c <= w; ++c) {
    // Of equal values the earlier in row-major order is the lesser.
    const uint32_t v = mid[c];
    t.least[v] += (up[c - 1] > v) & (up[c] > v) & (up[c + 1] > v) & (mid[c - 1] > v) &
                  (mid[c + 1] >= v) & (down[c - 1] >= v) & (down[c] >= v) & (down[c + 1] >= v);
    t.greatest[v] += (up[c] <= v) & (mid[c - 1] <= v) & (mid[c + 1] < v) & (down[c] < v);
  }
}

// The Euler number b0 - b1 (components through corners, holes through sides)
// of the pixels below L, from the 2 x 2 windows over two framed rows: 4 times
// it is the windows with one pixel below L, less those with three, less twice
// those with two diagonal ones.
void TallyWindows(const uint16_t* top, const uint16_t* bottom, size_t w, LevelTallies& t) {
  for (size_t c = 0; c <= w; ++c) {
    const uint32_t p = top[c], q = top[c + 1], r = bottom[c], s = bottom[c + 1];
    const uint32_t lo1 = std::min(p, q), hi1 = std::max(p, q);
    const uint32_t lo2 = std::min(r, s), hi2 = std::max(r, s);
    // The four values in order, v0 <= v1 <= v2 <= v3.
    const uint32_t v0 = std::min(lo1, lo2), v3 = std::max(hi1, hi2);
    const uint32_t v1 = std::min(std::max(lo1, lo2), std::min(hi1, hi2));
    const uint32_t v2 = std::max(std::max(lo1, lo2), std::min(hi1, hi2));
    t.euler_step[v0 + 1] += 1;  // one below L from v0 + 1 to v1
    t.euler_step[v1 + 1] -= 1;
    t.euler_step[v2 + 1] -= 1;  // three below L from v2 + 1 to v3
    t.euler_step[v3 + 1] += 1;
    if (std::max(p, s) < std::min(q, r) || std::max(q, r) < std::min(p, s)) {
      t.euler_step[v1 + 1] -= 2;  // two diagonal ones below L from v1 + 1 to v2
      t.euler_step[v2 + 1] += 2;
    }
  }
}

}  // namespace

// Each component of the pixels below L has one least pixel, which is below L
// at the 256 - v levels above its value v; each hole at L has one greatest
// pixel, at or above L at v of the levels 1..255. So by level b0 <= B0, the
// least pixels below L, and b1 <= B1, the greatest ones at or above L; with the
// Euler number e = b0 - b1, the level's count b0 + b1 is at most each of
// B0 + B1, 2 B0 - e and e + 2 B1.
namespace {

// Calls scan(up, mid, down) for the rows r - 1, r and r + 1 of every
// r = -1..h - 1, each framed by 256 (rows -1 and h wholly): mid is row r.
template <class Scan>
void ScanFramedRows(const uint8_t* plane, size_t w, size_t h, Scan scan) {
  const size_t stride = w + 2;
  std::vector<uint16_t> rows(3 * stride, 256);
  uint16_t *up = rows.data(), *mid = up + stride, *down = mid + stride;
  for (size_t r = 0; r <= h; ++r) {
    if (r < h) {
      std::copy(plane + r * w, plane + r * w + w, down + 1);
    } else {
      std::fill(down + 1, down + 1 + w, uint16_t{256});
    }
    scan(up, mid, down, r > 0);
    uint16_t* spare = up;
    up = mid, mid = down, down = spare;
  }
}

}  // namespace

uint64_t LevelNodeBound(const uint8_t* plane, int32_t width, int32_t height) {
  if (plane == nullptr || width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  LevelTallies t;
  ScanFramedRows(plane, w, static_cast<size_t>(height),
                 [&](const uint16_t* up, const uint16_t* mid, const uint16_t* down, bool inside) {
                   TallyWindows(mid, down, w, t);
                   if (inside) TallyExtremes(up, mid, down, w, t);
                 });
  int64_t b0_bound = 0, b1_bound = 0, euler4 = 0;
  for (int v = 1; v <= 255; ++v) b1_bound += t.greatest[v];
  uint64_t total = 0;
  for (int level = 1; level <= 256; ++level) {
    b0_bound += t.least[level - 1];
    euler4 += t.euler_step[level];
    const int64_t e = euler4 / 4;
    total +=
        static_cast<uint64_t>(std::min({b0_bound + b1_bound, 2 * b0_bound - e, e + 2 * b1_bound}));
    b1_bound -= t.greatest[level];
  }
  return total;
}

uint64_t ExtremesBound(const uint8_t* plane, int32_t width, int32_t height) {
  if (plane == nullptr || width <= 0 || height <= 0) return 0;
  const size_t w = static_cast<size_t>(width);
  LevelTallies t;
  ScanFramedRows(plane, w, static_cast<size_t>(height),
                 [&](const uint16_t* up, const uint16_t* mid, const uint16_t* down, bool inside) {
                   if (inside) TallyExtremes(up, mid, down, w, t);
                 });
  // A least pixel of value v is below L at the levels v + 1..256, a greatest
  // one at or above L at the levels 1..v.
  uint64_t total = 0;
  for (int v = 0; v <= 255; ++v) {
    total += static_cast<uint64_t>(t.least[v]) * static_cast<uint64_t>(256 - v);
    if (v >= 1) total += static_cast<uint64_t>(t.greatest[v]) * static_cast<uint64_t>(v);
  }
  return total;
}

uint64_t EstimateWorkMemory(const uint8_t* plane, int32_t width, int32_t height,
                            bool lineage_rules, bool kept) {
  const uint64_t runs = RunCount(plane, width, height), per_run = PerRun(lineage_rules, kept);
  if (runs > UINT64_MAX / (2 * per_run)) return UINT64_MAX;
  return kFixedCost + kPerPixel * Pixels(width, height) + per_run * runs;
}

bool SizeFitsMemoryBudget(uint64_t pixels, uint64_t requested) {
  const uint64_t budget = MemoryBudget(requested);
  return pixels <= (budget - std::min(budget, kFixedCost)) / kPerPixel;
}

bool FitsMemoryBudget(const GrayImage& image, uint64_t requested, bool lineage_rules,
                      bool kept) {
  const uint64_t budget = MemoryBudget(requested), per_run = PerRun(lineage_rules, kept);
  const uint64_t pixels = Pixels(image.width, image.height);
  if (!SizeFitsMemoryBudget(pixels, budget)) return false;
  // Components and holes are disjoint sets of pixels, so each level has at
  // most one cycle per pixel; pixels < 2^31 keeps the bound within 64 bits.
  if (pixels < (uint64_t{1} << 31) &&
      kFixedCost + (kPerPixel + 256 * per_run) * pixels <= budget) {
    return true;
  }
  try {
    // kFixedCost + kPerPixel * pixels is within the budget by the first test, or
    // the budget is below kFixedCost. The count refuses UINT32_MAX pixels and more.
    const uint64_t base = kFixedCost + kPerPixel * pixels;
    if (base <= budget && pixels < UINT32_MAX) {
      // The cheaper bound first: most images fit by it already.
      const uint64_t nodes = (budget - base) / per_run;
      const uint8_t* plane = image.plane.data();
      if (ExtremesBound(plane, image.width, image.height) <= nodes ||
          LevelNodeBound(plane, image.width, image.height) <= nodes) {
        return true;
      }
    }
    return EstimateWorkMemory(image.plane.data(), image.width, image.height, lineage_rules,
                              kept) <= budget;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// An engine keeps its memory for an image while it holds no more than this
// for it: several times the most an analysis takes per pixel (hundreds of
// bytes on noise), so that images of one size never give theirs back.
constexpr uint64_t kHeldFixed = uint64_t{64} << 20, kHeldPerPixel = 4096;

uint64_t HeldMemory(const Engine& e) {
  return e.pool.Touched() + e.infos.Touched() + e.edge_table.reserved_bytes() +
         e.row_bits.capacity() * sizeof(uint64_t);
}

void TrimHeldMemory(Engine& e, int32_t width, int32_t height) {
  if (e.keep_memory && HeldMemory(e) > kHeldFixed + kHeldPerPixel * Pixels(width, height)) {
    Trace trace = e.trace;  // the trace level outlives the memory
    e = Engine{};
    e.keep_memory = true;
    e.trace = trace;
  }
}

uint64_t BudgetOn(const Engine& e) {
  const uint64_t available = MemoryBudget(0), held = HeldMemory(e);
  return available > UINT64_MAX - held ? UINT64_MAX : available + held;
}

uint64_t AvailableMemory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  }
  std::fclose(f);
  return found ? static_cast<uint64_t>(kib) * 1024 : 0;
}

uint64_t MemoryBudget(uint64_t requested) {
  if (requested != 0) return requested;
  const uint64_t available = AvailableMemory();
  return available != 0 ? available : UINT64_MAX;
}

}  // namespace toposweep
