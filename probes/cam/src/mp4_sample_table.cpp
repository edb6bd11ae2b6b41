// The per-sample view of a track's tables. Everything in the tables comes
// from the file, so each count, chunk index and size is checked against the
// others and against the file before a single entry is made.
#include <cstddef>
#include <cstdint>
#include <new>

#include "camprobe/mp4_probe.h"

namespace {

using u128 = unsigned __int128;

// A time capped at 2^62 fits int64_t with room to spare, so adding a composition offset, at most
// about 2^31 * 90000, cannot overflow.
constexpr uint64_t kMaxTicks = uint64_t(1) << 62;

// Runs the chunks of a node in order: for each, its index (from 0), its
// sample count and its file offset within the group. false on a table
// that does not hold together or stops before count samples.
template <typename Chunk>
bool WalkChunks(const Mp4SampleTableNode& n, uint64_t count, Chunk&& chunk) {
  // Chunk numbers in stsc count from 1, and a run lasts until the next run's firstChunk. With 4
  // chunks and runs {1, 3 samples} and {3, 2 samples}, chunks 1 and 2 hold 3 samples each and
  // chunks 3 and 4 hold 2, so count may be up to 10.
  const uint64_t chunks = n.chunkOffsets.size();
  if (count == 0) return true;
  if (n.stsc.empty() || chunks == 0) return false;
  uint64_t done = 0;
  for (size_t e = 0; e < n.stsc.size() && done < count; ++e) {
    const uint64_t first = n.stsc[e].firstChunk;
    if (first == 0 || first > chunks) return false;
    if (e > 0 && first <= n.stsc[e - 1].firstChunk) return false;
    // end is exclusive; the last run reaches through the final chunk, hence chunks + 1.
    uint64_t end = chunks + 1;
    if (e + 1 < n.stsc.size()) {
      end = n.stsc[e + 1].firstChunk;
      if (end <= first || end > chunks + 1) return false;
    }
    const uint64_t perChunk = n.stsc[e].samplesPerChunk;
    for (uint64_t c = first; c < end && done < count; ++c) {
      // The last chunk used may hold more samples than are left, so take is cut to the remainder.
      const uint64_t take = perChunk < count - done ? perChunk : count - done;
      const uint64_t offset = n.chunkOffsets[c - 1];
      // The callbacks compute fileSize minus this offset in unsigned arithmetic, which would wrap
      // without this check.
      if (offset > n.fileSize) return false;
      if (!chunk(c - 1, done, take, offset)) return false;
      done += take;
    }
  }
  return done == count;
}

bool SampleSize(const Mp4SampleTableNode& n, uint64_t i, uint64_t* size) {
  if (n.constantSize != 0) {
    *size = n.constantSize;
    return true;
  }
  if (i >= n.sizes.size()) return false;
  *size = n.sizes[i];
  return true;
}

// The sum of a node's sample sizes: a file holds its samples side by side.
bool SizesFit(const Mp4SampleTableNode& n) {
  // The product is formed in 128 bits so that a large count cannot wrap and pass as small.
  if (n.constantSize != 0) return u128(n.constantSize) * n.sampleCount <= n.fileSize;
  if (n.sizes.size() != n.sampleCount) return false;
  uint64_t sum = 0;
  for (uint32_t s : n.sizes) {
    sum += s;
    if (sum > n.fileSize) return false;
  }
  return true;
}

// Rounds down. Callers pass the running total rather than single durations, so the rounding does
// not add up: at timescale 44100, 1024 ticks give 2089 and 2048 give 4179, not 4178.
bool Ticks90k(u128 ticks, uint32_t timescale, int64_t* out) {
  const u128 v = ticks * 90000u / timescale;
  if (v > kMaxTicks) return false;
  *out = int64_t(v);
  return true;
}

}  // namespace

// Works in two passes: the first checks the counts and sizes of every node, the second fills the
// entries. Gives 1, -8 for tables that do not agree, or -2 when memory runs out. Use out only
// after a 1, since a -8 from the second pass leaves it partly filled.
int32_t BuildMp4SampleTable(const Mp4Track& track, std::vector<Mp4SampleEntry>* out) {
  out->clear();
  if (!track.present || track.timescale == 0 || track.nodes.empty()) return -8;
  uint64_t total = 0;
  for (const Mp4SampleTableNode& n : track.nodes) {
    uint64_t sttsSum = 0;
    bool moves = false;
    for (const Mp4SttsRun& r : n.stts) {
      sttsSum += r.count;
      moves = moves || (r.delta != 0 && r.count != 0);
    }
    // The stts loop below writes e[i] without a bounds check and relies on this exact match. A
    // node with samples also needs at least one run that advances time.
    if (sttsSum != n.sampleCount || (n.sampleCount != 0 && !moves)) return -8;
    // This also bounds the allocation below: a node's count is either the length of its size table
    // or, with a constant size, no more than the file's bytes.
    if (!SizesFit(n)) return -8;
    total += n.sampleCount;
  }
  const bool hasCtts = !track.nodes.front().ctts.empty();
  try {
    out->reserve(total);
    // Runs on across nodes, so each file starts where the one before ended. After three samples of
    // 1001 ticks at timescale 30000, the next file's first sample is at 3003 ticks, which is 9009.
    u128 ticks = 0;
    for (const Mp4SampleTableNode& n : track.nodes) {
      const size_t base = out->size();
      out->resize(base + n.sampleCount);
      Mp4SampleEntry* e = out->data() + base;
      uint64_t i = 0;
      for (const Mp4SttsRun& r : n.stts) {
        for (uint32_t k = 0; k < r.count; ++k, ++i) {
          if (!Ticks90k(ticks, track.timescale, &e[i].decodeTime)) return -8;
          ticks += r.delta;
        }
      }
      if (hasCtts) {
        // Samples past the end of a short ctts keep offset 0.
        i = 0;
        for (const Mp4CttsRun& r : n.ctts) {
          // The ctts counts were not summed in the first pass, so i is checked here to stay inside
          // this node's entries.
          for (uint32_t k = 0; k < r.count && i < n.sampleCount; ++k, ++i) {
            e[i].compositionOffset = int64_t(r.offset) * 90000 / int64_t(track.timescale);
          }
        }
      }
      // Samples lie end to end from the chunk's offset: sizes 100, 101 and 102 in a chunk at 48
      // give offsets 48, 148 and 249.
      const bool ok = WalkChunks(n, n.sampleCount,
                                 [&](uint64_t, uint64_t first, uint64_t take, uint64_t offset) {
                                   uint64_t at = offset;
                                   for (uint64_t s = first; s < first + take; ++s) {
                                     uint64_t size = 0;
                                     // at never passes fileSize: it starts at a checked offset and
                                     // grows only by sizes that fit, so the subtraction cannot
                                     // wrap.
                                     if (!SampleSize(n, s, &size) || size > n.fileSize - at)
                                       return false;
                                     e[s].fileOffset = n.fileStart + at;
                                     e[s].size = uint32_t(size);
                                     at += size;
                                   }
                                   return true;
                                 });
      if (!ok) return -8;
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return -2;
  }
  return 1;
}

int32_t BuildMp4LpcmBlocks(const Mp4Track& track, uint32_t frameBytes, uint32_t sampleRate,
                           std::vector<Mp4SampleEntry>* out) {
  out->clear();
  if (!track.present || track.nodes.empty() || frameBytes == 0 || sampleRate == 0) return -8;
  // A block holds 40 ms at most, and whole frames whose bytes its 16-bit
  // size can say.
  uint64_t maxFrames = sampleRate / 25;
  // For example, 18-byte frames at 96000 Hz would allow 3840 frames in 40 ms, but only 3640 fit in
  // 65535 bytes.
  if (maxFrames > 65535 / frameBytes) maxFrames = 65535 / frameBytes;
  if (maxFrames == 0) return -8;
  const uint64_t maxBytes = maxFrames * frameBytes;
  uint64_t blocks = 0;
  for (const Mp4SampleTableNode& n : track.nodes) {
    if (n.constantSize == 0 || !SizesFit(n)) return -8;
    uint64_t chunkBytes = 0;
    // A constant size of 1 or 2 is not taken as the byte size; each sample then counts as one
    // whole frame, so 4-byte frames with a size of 2 still advance 4 bytes per sample.
    const uint64_t sampleBytes =
        n.constantSize == 1 || n.constantSize == 2 ? frameBytes : n.constantSize;
    // SizesFit used the stored size, which may be smaller than sampleBytes. Checking again also
    // keeps take * sampleBytes below from overflowing.
    if (u128(sampleBytes) * n.sampleCount > n.fileSize) return -8;
    const bool ok =
        WalkChunks(n, n.sampleCount, [&](uint64_t, uint64_t, uint64_t take, uint64_t offset) {
          const uint64_t bytes = take * sampleBytes;
          if (bytes % frameBytes != 0 || bytes > n.fileSize - offset) return false;
          chunkBytes += bytes;
          // Rounds up per chunk, as blocks do not cross chunks: with maxBytes 7680, a chunk of
          // 10000 bytes makes two blocks, 7680 and 2320.
          blocks += (bytes + maxBytes - 1) / maxBytes;
          return chunkBytes <= n.fileSize;
        });
    if (!ok) return -8;
  }
  try {
    out->reserve(blocks);
    uint64_t frames = 0;
    for (const Mp4SampleTableNode& n : track.nodes) {
      const uint64_t sampleBytes =
          n.constantSize == 1 || n.constantSize == 2 ? frameBytes : n.constantSize;
      // The result can be ignored because the first pass walked the same tables with the same
      // count.
      WalkChunks(n, n.sampleCount, [&](uint64_t, uint64_t, uint64_t take, uint64_t offset) {
        uint64_t left = take * sampleBytes;
        uint64_t at = offset;
        while (left > 0) {
          const uint64_t bytes = left < maxBytes ? left : maxBytes;
          Mp4SampleEntry b;
          // Time comes from the frames already put out, over all nodes, and not from stts or the
          // track's timescale: at 48000 Hz, 1920 frames give 3600.
          b.decodeTime = int64_t(u128(frames) * 90000u / sampleRate);
          b.fileOffset = n.fileStart + at;
          b.size = uint32_t(bytes);
          out->push_back(b);
          frames += bytes / frameBytes;
          at += bytes;
          left -= bytes;
        }
        return true;
      });
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return -2;
  }
  return 1;
}
