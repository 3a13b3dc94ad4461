// One colour composited by one mix (kOver or kCover alone) over a run: each
// channel's result is a function of its destination value v alone,
//   q(v) = RoundedBlendDivide(share + v weight, D) = floor((X(v) - c) / E)
// with X(v) = 256 (share + v weight), E = 255 D and c 0 or 1 (see
// RoundedBlendDivideScaled). Its fitted form
//   f(v) = (v multiplier + offset) >> 23,
// multiplier = ceil(2^31 weight / E), offset = ceil(2^31 share / E), comes
// from a value never below X(v) / E >= q(v) and at most (1 + v) 2^-23 <=
// 2^-15 above X(v) / E < q(v) + 1 + 1 / E, so f(v) is q(v) or q(v) + 1 (the
// sum stays below 2^32 as X(v) <= 256 E). Where the mix falls just short of
// a whole number (c = 1 on an exact quotient, or a remainder within 2^-15 E
// of E), f(v) is one too many; 256 for 255 (as at v = 255 for a channel of
// 255) narrows to 255 and needs nothing. Without a destination weight the
// offset holds the one result exactly. A channel with at most
// kColourFitExceptions such values takes one multiply, an add and a shift a
// lane, and a compare and an add per exception. The exceptions come from the
// exact results of every destination value, computed once and kept per
// thread for the mix.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kColourFitExceptions = 2;
constexpr uint32_t kNoColourFitException = 256;  // no destination byte equals it

// Key: mode and pixel size, the pixel's bytes, source weight, destination
// weight and divisor of the mix.
constexpr int kColourFitKeyWords = 5;

struct alignas(64) ColourFit {  // one cache line
  enum State : uint8_t { kEmpty, kSeen, kKnown };
  uint32_t key[kColourFitKeyWords];
  State state;
  bool fitted;          // known: the form gives every result of the mix
  uint8_t exceptions;   // the most exception values of a channel
  uint32_t multiplier;
  uint32_t offset[4];                            // per channel
  uint16_t exception[kColourFitExceptions][4];  // per channel, kNoColourFitException when unused
};

// This thread's entry for `key`: the one holding that key, else an empty one
// set aside for it (the caller writes the key); null where this thread's
// entries cannot be allocated. A thread keeps 1024 entries, four ways of 256
// sets, the oldest way of a full set giving way.
ColourFit* ColourFitSlot(const uint32_t key[kColourFitKeyWords]);

// Makes `fit` known for `key`: the multiplier and the offsets of the n
// channels (share[k]: the source's term of channel k), checked against the
// exact results table[v * n + k] of every destination value v, with the
// exceptions found; fitted false where a channel has more of them.
void FitColourTable(ColourFit* fit, const uint32_t key[kColourFitKeyWords], const uint32_t* share,
                    size_t n, uint32_t weight, uint32_t divisor, const uint8_t* table);
