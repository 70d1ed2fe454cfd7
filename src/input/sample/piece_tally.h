#pragma once
// Individuals of a sample file tallied in pieces on threads of their own:
// the bytes are cut at line ends into pieces as they are read, each piece
// counts its tokens, and once it knows how many come before it (they
// alternate label and sequence) it tokenises and tallies its individuals
// beside the other pieces. The pieces' tallies are added in file order.

#include <cstddef>
#include <cstdint>

#include "input/sample/block_reader.h"
#include "model/tally.h"

namespace nuvex {

// Reads on from `bytes`, where the label of individual `first` comes next,
// in pieces of bytes.pieceBytes() tallied on up to `threads` threads of the
// caller's pool, and adds the individuals to `tally`'s populations (the
// last of them goes on while the labels are its). Returns how many it
// tallied. It stops before the first individual it leaves to `bytes`'s
// reading, which words any message: one past `last`, one whose label is
// longer than maxLabel bytes, one whose sequence is missing, one whose
// population could grow past what a counter holds, and any on a line that
// does not fit in a piece. `bytes` then reads on from that individual's
// label, on its line. The result is the same whatever the piece size and
// the threads.
std::int64_t tallyInPieces(BlockReader& bytes, Tally& tally, std::int64_t first, std::int64_t last, std::size_t maxLabel,
                           std::size_t threads);

}  // namespace nuvex
