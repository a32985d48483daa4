// The cell-operation table: what AddCell does to the lineage as a function
// of a finite local signature of the cell, learned from the serial engine.
//
// Glossary
// - rank: a pixel's place in the sweep's order (value, then row-major index);
//   the outside element, standing for everything beyond the image, ranks last.
// - dark: the pixels of rank below the cell's, 8-connected into components;
//   light: the others and the outside element, 4-connected into regions.
// - region id: a light region is named by its pixel of lowest rank, which is
//   the next of it to turn dark; it changes only when that pixel does.
// - corner edges: the 12 grid edges at the cell's four corners, the only ones
//   AddCell looks at; a boundary edge has one dark pixel beside it.
// - cycle: the boundary between a dark component and a light region next to
//   it, of dim 0 when the region encloses the component (its outer region),
//   of dim 1 when the component encloses the region (a hole).
// - picture: the cell's 3x3 neighbourhood labelled with which dark pixels
//   share a component, which light ones a region, before and after the cell
//   turns dark, and which of them encloses which.
// - signature: what AddCell can tell apart: which ring places are dark,
//   which corner edges share a cycle before and after, each cycle's dim, and
//   which cycle's node, if any, is the newest node made within this level
//   (the engine changes that one in place instead of superseding it).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/tiled/key.h"

namespace toposweep {

// The two trees over ranks of a whole plane: the light component tree, built
// once in descending rank with jump pointers so that the region of an
// element at any time is found in logarithmic steps, and the dark union-find,
// grown in ascending rank as the cells are filled (Fill).
class RankTrees {
 public:
  // Builds the ranks and the light tree. Throws std::bad_alloc when the
  // arrays cannot be had.
  explicit RankTrees(const PlaneView& plane);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  uint64_t pixels() const { return n_; }
  // The outside element's id (the pixel count; pixels are 0 to n - 1).
  uint64_t outside() const { return n_; }
  uint64_t Rank(uint64_t element) const { return element == n_ ? n_ : rank_[element]; }
  uint64_t PixelAtRank(uint64_t rank) const { return order_[rank]; }
  // The element at (row, column), or the outside element off the plane.
  uint64_t ElementAt(int64_t row, int64_t column) const;

  // The id of the light region holding `element` while the pixels of rank
  // below t are dark; the element itself must be light then.
  uint64_t RegionAt(uint64_t element, uint64_t t) const;
  // The lowest row-major index of a region (by its id); n for the region
  // that holds the outside element.
  uint64_t RegionTopLeft(uint64_t region) const { return top_left_[region]; }

  // The dark component of a dark pixel, by its root.
  uint64_t DarkRoot(uint64_t pixel);
  uint64_t DarkTopLeft(uint64_t root) const { return dark_top_left_[root]; }
  // Turns a pixel dark, joining its dark 8-neighbours; returns its new root.
  uint64_t Fill(uint64_t pixel);

 private:
  void BuildLightTree();
  void PlaceJumps();

  int32_t width_ = 0, height_ = 0;
  uint64_t n_ = 0;
  std::vector<uint64_t> order_, rank_;
  // Light tree over elements 0..n (n the outside element): parent of lower
  // rank (the root is its own parent), a jump pointer further up, the depth
  // and the lowest index of each subtree.
  std::vector<uint64_t> parent_, jump_, depth_, top_left_;
  std::vector<uint64_t> dark_parent_, dark_top_left_;
};

// Places in the 3x3 neighbourhood: the ring 0 to 7 (top-left, top,
// top-right, right, bottom-right, bottom, bottom-left, left) and 8, the cell.
constexpr int32_t kRing = 8;
constexpr int32_t kCellPlace = 8;
constexpr int32_t kCornerEdges = 12;
inline constexpr int32_t kPlaceRow[9] = {-1, -1, -1, 0, 1, 1, 1, 0, 0};
inline constexpr int32_t kPlaceColumn[9] = {-1, 0, 1, 1, 1, 0, -1, -1, 0};

// Corner edge i of cell (row, column): edges 0 to 3 are its sides in
// AddCell's order, the others the edges leaving its corners.
GridEdge CornerEdge(int32_t row, int32_t column, int32_t i);
// The two places corner edge i runs between.
inline constexpr int32_t kCornerEdgePlaces[kCornerEdges][2] = {
    {7, 8}, {5, 8}, {3, 8}, {1, 8}, {0, 1}, {0, 7}, {6, 5}, {7, 6}, {5, 4}, {3, 4}, {1, 2}, {2, 3}};

// The labelled neighbourhood of a cell, before and after it turns dark.
// Labels are numbered by first appearance; -1 is "none".
struct CellPicture {
  int8_t dark[kRing];           // component label of each dark ring place
  int8_t light[kRing + 1];      // region label of each light place, the cell's 0
  int8_t post_light[kRing];     // region label of each light ring place after
  int8_t dark_parent[kRing];    // per component label: the label of its outer region, -1 elsewhere
  int8_t light_parent[kRing + 1];  // per region label: its component's label, -1 elsewhere,
                                   // -2 for the outside region, -3 none (never met)
  int8_t post_dark_parent;         // the grown component's outer region label, -1 elsewhere
  int8_t post_light_parent[kRing];  // per region label after: 0 enclosed by the grown
                                    // component, -1 elsewhere, -2 the outside region
  int8_t cycle[kCornerEdges];       // per corner edge: its cycle's label before, or -1
  int8_t post_cycle[kCornerEdges];  // and after
  int8_t cycles = 0, post_cycles = 0;
  int8_t darks = 0, lights = 0, post_lights = 0;  // labels in use
  // Per cycle label before: its component and region labels; after: its region label.
  int8_t cycle_dark[kCornerEdges], cycle_light[kCornerEdges], post_cycle_light[kCornerEdges];
  // What the labels stand for.
  uint64_t dark_root[kRing];
  uint64_t light_region[kRing + 1];
  uint64_t post_region[kRing];
};

// The picture of the pixel about to turn dark, the next in rank order: every
// pixel of lower rank is dark in `trees`, this one not yet.
CellPicture PictureOf(RankTrees& trees, uint64_t pixel);

// The state of a cycle's node as the cell begins (the signature keeps only
// which one is the newest; the other two differ only in whether the node
// keeps its record when superseded, which the replay tells from the level).
enum class NodeState : int8_t {
  kEarlierLevel = 0,  // made at an earlier level: it keeps its record when superseded
  kThisLevel = 1,     // made within this level, not the newest node
  kNewest = 2,        // the newest node, made within this level: may be changed in place
};

struct CellSignature {
  std::array<int8_t, 80> bytes{};
  friend auto operator<=>(const CellSignature&, const CellSignature&) = default;
};
// The signature of a picture whose cycles' nodes are in `states` (one per
// cycle label before).
CellSignature SignatureOf(const CellPicture& picture, const NodeState* states);
// The dim of a cycle label before the cell (component or hole: which of its
// component and region encloses the other), and of one after;
// kUndeterminedDim where the picture says neither.
int8_t CycleDim(const CellPicture& picture, int8_t cycle);
int8_t PostCycleDim(const CellPicture& picture, int8_t cycle);

// A node an operation names.
struct OpRef {
  enum Kind : int8_t { kNone = 0, kBefore = 1, kMade = 2 };
  int8_t kind = kNone;
  int8_t index = 0;  // the cycle label before (kBefore) or the order made (kMade)
  friend auto operator<=>(const OpRef&, const OpRef&) = default;
};

// A node the cell made: its links, dim, whether it keeps its record past the
// cell, whether it took over later operations (kAbsorbed), and its origin
// (side of the cell, reverse) while it is kept.
struct MadeOp {
  OpRef pred_a, pred_b, succ_a, succ_b;
  int8_t dim = 0;
  bool kept = false, absorbed = false;
  int8_t side = -1;
  bool reverse = false;
  friend auto operator<=>(const MadeOp&, const MadeOp&) = default;
};

// What the cell did to the node of a cycle before it. Superseded or ended
// within the level it was made at, the node loses its record: the same
// operations leave a node of an earlier level its record.
struct BeforeOp {
  OpRef succ_a, succ_b;
  bool ended = false;     // taken off the current list with no successor: its hole filled
  bool absorbed = false;  // changed in place, which marks it kAbsorbed
  int8_t dim = 0;
  int8_t side = -1;  // its new origin, when changed in place
  bool reverse = false;
  friend bool operator==(const BeforeOp&, const BeforeOp&) = default;
};

struct CellOps {
  std::vector<MadeOp> made;
  std::array<BeforeOp, kCornerEdges> before{};
  std::array<OpRef, kCornerEdges> after{};  // per cycle label after: its node
  friend bool operator==(const CellOps&, const CellOps&) = default;
};

// What learning found: cells seen, signatures, cells whose signature had
// been seen with other operations (the signature does not determine them),
// and cells whose corner edges did not lead to one node per cycle label.
struct LearnStats {
  int64_t cells = 0, conflicts = 0, inconsistent = 0, foreign = 0;
  std::string first_conflict, first_inconsistent;
};

using CellTable = std::map<CellSignature, CellOps>;

// The operations in words, for diagnostics.
std::string DescribeOps(const CellOps& ops);

// Sweeps `plane` with the serial engine (outside the literal mode), cell by
// cell, and adds what each AddCell did under the cell's signature; the
// sweep stops after `last_level`. Returns false when a cell's operations
// could not be told in the table's terms (stats says which); the table
// keeps what was learned.
bool LearnCells(const PlaneView& plane, CellTable* table, LearnStats* stats,
                int32_t last_level = 256);

// Kinds of synthetic plane the table is learned from: 0 small planes of
// uniform noise; 1 larger ones where the lowest value has a random density
// and pixels repeat their left or upper neighbour at random (runs of one
// level, as smooth images have); 2 the same inside frames of the lowest
// value (holes, and components and holes nested in them).
constexpr int32_t kSyntheticKinds = 3;
// Draws a plane of the given kind into *pixels (row-major) and its size.
void SyntheticPlane(std::mt19937& rng, int32_t kind, std::vector<uint8_t>* pixels,
                    int32_t* width, int32_t* height);

// The table learned from `planes` synthetic planes, the kinds in turn, drawn
// from `seed`; stats as LearnCells gives them.
CellTable GenerateCellTable(uint32_t seed, int32_t planes, LearnStats* stats);

}  // namespace toposweep
