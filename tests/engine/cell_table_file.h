// A cell table and the stats of its learning, written to a file and read
// back: the synthetic table is learned once per build (tests/engine/gen) and
// every test process that needs it reads it instead of learning it again.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>

#include "engine/tiled/cell_table.h"

namespace toposweep::testing {

// Every field of the operations, in file order: the one list that writing
// and reading both walk. f takes an int8_t& or a bool&.
template <class F>
void EachField(OpRef& r, F& f) {
  f(r.kind), f(r.index);
}
template <class F>
void EachField(MadeOp& m, F& f) {
  EachField(m.pred_a, f), EachField(m.pred_b, f), EachField(m.succ_a, f), EachField(m.succ_b, f);
  f(m.dim), f(m.kept), f(m.absorbed), f(m.side), f(m.reverse);
}
template <class F>
void EachField(BeforeOp& b, F& f) {
  EachField(b.succ_a, f), EachField(b.succ_b, f);
  f(b.ended), f(b.absorbed), f(b.dim), f(b.side), f(b.reverse);
}
template <class F>
void EachField(CellOps& ops, F& f) {
  for (MadeOp& m : ops.made) EachField(m, f);
  for (BeforeOp& b : ops.before) EachField(b, f);
  for (OpRef& r : ops.after) EachField(r, f);
}

constexpr char kCellTableMagic[8] = {'t', 's', 'c', 'e', 'l', 'l', 's', '1'};

// Writes the table and stats to `path`; false when the file cannot be written.
inline bool WriteCellTable(const std::string& path, const CellTable& table,
                           const LearnStats& stats) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto number = [&](int64_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); };
  const auto text = [&](const std::string& s) {
    number(static_cast<int64_t>(s.size()));
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
  };
  out.write(kCellTableMagic, sizeof kCellTableMagic);
  number(stats.cells), number(stats.conflicts), number(stats.inconsistent), number(stats.foreign);
  text(stats.first_conflict), text(stats.first_inconsistent);
  number(static_cast<int64_t>(table.size()));
  auto put = [&](auto& v) { out.put(static_cast<char>(v)); };
  for (const auto& [signature, ops] : table) {
    out.write(reinterpret_cast<const char*>(signature.bytes.data()), signature.bytes.size());
    number(static_cast<int64_t>(ops.made.size()));
    CellOps copy = ops;
    EachField(copy, put);
  }
  out.close();
  return static_cast<bool>(out);
}

// Reads what WriteCellTable wrote; false (table and stats unspecified) when
// the file is missing, of another format or cut short.
inline bool ReadCellTable(const std::string& path, CellTable* table, LearnStats* stats) {
  std::ifstream in(path, std::ios::binary);
  char magic[sizeof kCellTableMagic] = {};
  in.read(magic, sizeof magic);
  if (!in || std::string(magic, sizeof magic) != std::string(kCellTableMagic, sizeof magic))
    return false;
  const auto number = [&] {
    int64_t v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  };
  const auto text = [&](std::string* s) {
    const int64_t n = number();
    if (!in || n < 0 || n > (1 << 20)) return false;
    s->resize(static_cast<size_t>(n));
    in.read(s->data(), n);
    return static_cast<bool>(in);
  };
  stats->cells = number(), stats->conflicts = number();
  stats->inconsistent = number(), stats->foreign = number();
  if (!text(&stats->first_conflict) || !text(&stats->first_inconsistent)) return false;
  const int64_t entries = number();
  if (!in || entries < 0) return false;
  auto get = [&](auto& v) { v = static_cast<std::remove_reference_t<decltype(v)>>(in.get()); };
  table->clear();
  for (int64_t i = 0; i < entries; ++i) {
    CellSignature signature;
    in.read(reinterpret_cast<char*>(signature.bytes.data()), signature.bytes.size());
    const int64_t made = number();
    if (!in || made < 0 || made > 127) return false;
    CellOps ops;
    ops.made.resize(static_cast<size_t>(made));
    EachField(ops, get);
    if (!in) return false;
    table->emplace_hint(table->end(), signature, std::move(ops));
  }
  return in.peek() == std::ifstream::traits_type::eof();
}

}  // namespace toposweep::testing
