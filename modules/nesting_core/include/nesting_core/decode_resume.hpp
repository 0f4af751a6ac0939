// Decoding a packing program from where an earlier decode of a like program
// left off. A decode records a trail: the placement of every item and, every
// n/16 items, a checkpoint of the decoder's state (its open sheets, shared
// between checkpoints while they do not change). A later decode of the same
// prepared project, decoder and stock order whose program and directives
// agree with a trail's up to position k starts from the trail's last
// checkpoint at or before k instead of from the first item. The layout is
// the one a decode from the first item gives: a checkpoint holds all that
// the decoding of the later items reads, and what the decoder derives from
// the items still to place (the fit index) is built afresh on resuming.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "nesting_core/decoder.hpp"

namespace nesting {

// What one decode leaves for later ones; immutable once made, so trails are
// shared freely between threads.
struct DecodeTrail;
using SharedDecodeTrail = std::shared_ptr<const DecodeTrail>;

struct ResumedDecode {
  DecodeResult result;
  SharedDecodeTrail trail;      // none when the decode failed or the program was refused
  std::size_t resumed_at = 0;   // items taken from an earlier trail; 0 when decoded from the first
};

// decode_rectangles_by_position (same result, same messages), resumed from
// the earlier trail that lets it skip the most items. A trail counts only
// when it was made on this prepared project (or a copy of it) with the same
// decoder kind and stock order; its program and directives are compared
// item by item, never by a hash.
ResumedDecode decode_rectangles_resuming(const PreparedNestingProject& prepared, DecoderKind kind,
                                         const std::vector<ProgramPosition>& program,
                                         const StockOrder& stock_order,
                                         const std::vector<PlacementDirective>& directives,
                                         std::span<const SharedDecodeTrail> earlier);

// The memory a trail holds, counting the checkpoints' sheets it shares with
// other trails as its own.
std::size_t decode_trail_bytes(const DecodeTrail& trail);

}  // namespace nesting
