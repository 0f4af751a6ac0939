// Signatures, keys, fingerprint, learning context and distance of sheet
// search states. Hash input follows one convention: integers as 8
// little-endian bytes, texts as their bytes and 0xFF, flags as one byte,
// lists as their length followed by their elements.
#include "sheet_search/sheet_search_state.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "layout/hashing.hpp"

namespace nesting::rect_refined {
namespace {

// Only the low 56 bits of the hash survive, so 0xAB12… with top 0xD1 becomes 0xD112…. Keys given
// different top bytes can therefore never be equal.
std::uint64_t with_top_byte(std::uint64_t hash, std::uint64_t top) {
  return (hash & 0x00FFFFFFFFFFFFFFULL) | (top << 56);
}

// The empty list is static so that the returned reference stays valid when there is no layout.
// Otherwise the reference points into the state's layout and must not outlive it.
const std::vector<SheetLayout>& sheets_of(const SheetSearchState& state) {
  static const std::vector<SheetLayout> kNone;
  return state.layout ? state.layout->sheets : kNone;
}

}  // namespace

SheetSearchState sheet_search_clone_state(const SheetSearchState& state) {
  // The initialisers follow the member order of the struct. A member appended there but not here
  // would be value-initialised in the clone without an error.
  return SheetSearchState{layout_problem_clone_state(state.layout_state), state.plan_key, state.objective,
                          state.layout, state.prices};
}

std::uint64_t sheet_signature(const std::vector<Placement>& placements) {
  using Tuple = std::tuple<const std::string*, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, bool>;
  std::vector<Tuple> tuples;
  tuples.reserve(placements.size());
  for (const Placement& p : placements) tuples.emplace_back(&p.part_type_id, p.x, p.y, p.width, p.height, p.rotated);
  // Type ids are compared by text, since ordering the pointers would make the signature depend on
  // memory addresses. Tuples that tie are equal in every hashed field, so the unstable sort cannot
  // change the result.
  std::sort(tuples.begin(), tuples.end(), [](const Tuple& a, const Tuple& b) {
    if (const int c = std::get<0>(a)->compare(*std::get<0>(b)); c != 0) return c < 0;
    return std::tie(std::get<1>(a), std::get<2>(a), std::get<3>(a), std::get<4>(a), std::get<5>(a)) <
           std::tie(std::get<1>(b), std::get<2>(b), std::get<3>(b), std::get<4>(b), std::get<5>(b));
  });
  SipHasher13 h;
  h.write_u64(tuples.size());
  for (const Tuple& t : tuples) {
    h.write_text(*std::get<0>(t));
    h.write_u64(std::get<1>(t));
    h.write_u64(std::get<2>(t));
    h.write_u64(std::get<3>(t));
    h.write_u64(std::get<4>(t));
    h.write_u8(std::get<5>(t) ? 1 : 0);
  }
  return h.finish();
}

std::vector<std::uint64_t> plan_signature(const std::vector<SheetLayout>& sheets) {
  std::vector<std::uint64_t> out;
  out.reserve(sheets.size());
  for (const SheetLayout& s : sheets) out.push_back(sheet_signature(s.placements));
  // Duplicates stay in the list, so a plan with two identical sheets differs from a plan with one.
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t sheet_content_key(const std::vector<Placement>& placements) {
  // std::string's ordering is bytewise with a shorter prefix first.
  std::map<std::string, std::uint64_t> counts;
  // Positions and rotation are ignored: placements of types A, B, A give A=2, B=1, whatever their
  // order.
  for (const Placement& p : placements) counts[p.part_type_id] += 1;
  SipHasher13 h;
  h.write_u64(counts.size());
  for (const auto& [type, count] : counts) {
    h.write_text(type);
    h.write_u64(count);
  }
  return with_top_byte(h.finish(), 0xD1);
}

std::uint64_t sheet_action_key(refined::OperatorKind kind, std::uint8_t action_class, std::uint8_t flag,
                               std::uint64_t size, std::uint64_t count) {
  SipHasher13 h;
  h.write_u64(kind.tag);
  // The index enters the hash for adapters only; other kinds that differ just in index share a
  // key. It is written as two raw bytes, low byte first, not as an 8-byte integer.
  if (kind.tag == static_cast<std::uint16_t>(refined::OperatorTag::Adapter)) {
    const unsigned char idx[2] = {static_cast<unsigned char>(kind.index & 0xFF),
                                  static_cast<unsigned char>(kind.index >> 8)};
    h.write(idx, 2);
  }
  h.write_u64(action_class);
  h.write_u8(flag);
  h.write_u64(size);
  // Counts 4 and 9 give the same key, while 3 keeps its own.
  h.write_u64(std::min<std::uint64_t>(count, 4));
  return with_top_byte(h.finish(), 0xD2);
}

std::uint64_t sheet_search_fingerprint(const SheetSearchState& state) {
  const std::vector<std::uint64_t> signature = plan_signature(sheets_of(state));
  SipHasher13 h;
  h.write_u64(signature.size());
  for (std::uint64_t s : signature) h.write_u64(s);
  return h.finish();
}

void sheet_search_collect_sheet_keys(const SheetSearchState& state, std::vector<std::uint64_t>& keys) {
  const std::vector<SheetLayout>& sheets = sheets_of(state);
  // Entries already in the vector are kept. Two sheets append content 1, content 2, signature 1,
  // signature 2.
  for (const SheetLayout& s : sheets) keys.push_back(sheet_content_key(s.placements));
  for (const SheetLayout& s : sheets) keys.push_back(sheet_signature(s.placements));
}

std::optional<std::uint64_t> sheet_search_distance(const SheetSearchState& a, const SheetSearchState& b) {
  std::unordered_map<std::uint64_t, std::uint64_t> available;
  for (const SheetLayout& s : sheets_of(b)) available[sheet_signature(s.placements)] += 1;
  std::uint64_t distance = 0;
  for (const SheetLayout& s : sheets_of(a)) {
    auto it = available.find(sheet_signature(s.placements));
    // A used-up signature stays in the map at zero; without the check the unsigned count would
    // wrap and match again.
    if (it != available.end() && it->second > 0) {
      it->second -= 1;
      continue;
    }
    // An unmatched sheet counts in full, even if one placement moved. If a holds sheet X twice (3
    // placements) and Y (5) and b holds X once, the distance is 3 + 5 = 8; from b to a it is 0.
    distance += s.placements.size();
  }
  return distance;
}

bool sheet_search_objective_cmp(const LayoutObjective& a, const LayoutObjective& b) {
  return layout_objective_better(a, b);
}

}  // namespace nesting::rect_refined
