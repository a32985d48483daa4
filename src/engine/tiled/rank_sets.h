// The sets of either tree at any rank, not only at level ends: the tile
// trees keep every pixel's insertion and the merge the rank of every link,
// so the set of a pixel just after the pixel of rank r entered can be
// named, and the first pixel of a light set found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// A set's name at one rank: a tile's node (kLocal set), the root element
// of the merge, or kUnbounded for the light set holding the outside.
constexpr uint64_t kLocal = uint64_t{1} << 63;
constexpr uint64_t kUnbounded = UINT64_MAX;
constexpr int kNodeBits = 21;  // a tile's nodes, the outside's included
// The node of a kLocal set.
inline uint32_t LocalNode(uint64_t set) {
  return static_cast<uint32_t>(set & ((uint64_t{1} << kNodeBits) - 1));
}

class RankSets {
 public:
  // The bytes it holds per pixel: both trees' jumps and child counts, the
  // light nodes' first pixels, the values.
  static constexpr size_t kBytesPerPixel = 2 * (sizeof(uint32_t) + 1) + sizeof(uint32_t) + 1;

  // e must hold an analysis and outlive this; built on up to `threads`
  // threads (ParallelFor's).
  RankSets(const TiledEngine& e, unsigned threads);

  // The rank of pixel q (row-major index).
  uint64_t Rank(uint64_t q) const { return Value(q) * pixels_ + q; }
  int32_t Value(uint64_t q) const { return value_[q]; }

  // The dark set of pixel q among the pixels of rank <= rank (q's among them).
  uint64_t DarkAt(uint64_t q, uint64_t rank) const;
  // The light set of pixel q among the pixels of rank >= rank (q's among them).
  uint64_t LightAt(uint64_t q, uint64_t rank) const;
  // The children of node n of tile ti's tree (the sets its pixel joins
  // within the tile; the outside's set is not counted).
  uint32_t Children(size_t ti, bool dark, uint32_t n) const {
    return kids_[dark ? 0 : 1][first_[ti] + n];
  }
  // The first pixel of the bounded light set named `set` at `rank`, which
  // holds the pixel of that rank. For a merged set: that pixel or the
  // first pixel of a hole of the level after inside the set (kid_first_),
  // the set's boundary elements walked only when neither settles it.
  uint64_t FirstLightPixel(uint64_t set, uint64_t rank, std::vector<uint64_t>& stack) const;

 private:
  // The node of tile ti's tree holding its pixel `local` at `rank`, or
  // kNoNode for a light set holding the outside.
  uint32_t NodeAtRank(size_t ti, bool dark, uint32_t local, uint64_t rank) const;
  // How many of tile t's pixels come before the plane's pixel `index` in
  // row-major order.
  uint32_t Before(const Tile& t, uint64_t index) const;
  uint64_t Name(size_t ti, bool dark, uint32_t node, uint64_t rank) const;
  size_t TileOf(uint64_t q, uint32_t* local) const;
  uint64_t PixelOf(uint64_t element) const;

  const TiledEngine& e_;
  const uint64_t width_, pixels_;
  std::vector<int64_t> boundary_row_, inner_row_, boundary_col_;  // slot -> row or column
  std::vector<uint64_t> child_start_, children_;  // the light merge's children per element
  // Per tree, over every tile's nodes (tile ti's from first_[ti]): a jump
  // up the tree (the skew-binary scheme, so that a climb to any rank takes
  // logarithmic steps; ranks rise up the dark tree and fall up the light
  // one). A light node whose set joins the outside's is a root.
  std::vector<uint64_t> first_;
  std::unique_ptr<uint32_t[]> jump_[2];
  std::unique_ptr<uint8_t[]> kids_[2];
  std::unique_ptr<uint32_t[]> light_first_;  // per light node, its set's first pixel in the tile
  std::unique_ptr<uint8_t[]> value_;         // the plane, row-major
  // Per merged light state, the first pixels, ascending, of the holes that
  // appear inside its set at the level after its last:
  // kid_first_[kid_start_[s]..kid_start_[s + 1]).
  std::vector<uint64_t> kid_start_, kid_first_;
  void IndexKids(unsigned threads);  // fills them
};

}  // namespace toposweep::tiled
