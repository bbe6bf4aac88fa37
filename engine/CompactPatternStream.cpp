#include "engine/CompactPatternStream.h"

#include <cstring>

#include "engine/MorvandeliskEngine.h"
#include "platform/ByteCursor.h"

namespace morvandelisk {

namespace {

enum Stream { Time, Flags, Note, Instrument, Volume, Effect, Parameter, StreamCount };

inline std::size_t CellIndex(std::size_t pattern, std::size_t row, std::size_t channel) {
  return ((pattern * 64 + row) * 32 + channel) * kPatternCellSize;
}

std::uint8_t CellFlags(const std::uint8_t* cell) {
  std::uint8_t flags = 0;
  if (cell[0] != kNoteNone) flags |= kCompactFlagNote;
  if (cell[1] != 0) flags |= kCompactFlagInstrument;
  if (cell[2] != kVolumeNone) flags |= kCompactFlagVolume;
  if (cell[3] >= 1 && cell[3] <= 254) flags |= kCompactFlagEffect;
  if (cell[4] != 0) flags |= kCompactFlagParameter;
  return flags;
}

}  // namespace

void EncodeCompactPatternStream(const std::uint8_t* patternCells, const std::uint8_t* orders,
                                std::vector<std::uint8_t>& out) {
  std::size_t positions = 1;
  for (std::size_t k = 256; k-- > 0;) {
    if (orders[k] != kOrderEnd) {
      positions = k + 1;
      break;
    }
  }

  std::vector<std::uint8_t> streams[StreamCount];
  // Running values start at 0 once and run on across channels.
  std::uint8_t previous[StreamCount] = {};
  auto entry = [&](std::uint32_t delta, std::uint8_t flags) {
    streams[Time].push_back(std::uint8_t(delta));
    streams[Flags].push_back(std::uint8_t(flags - previous[Flags]));
    previous[Flags] = flags;
  };

  for (std::size_t channel = 0; channel < 32; ++channel) {
    std::uint32_t time = 0, last = 0;
    for (std::size_t k = 0; k < positions; ++k) {
      const std::uint8_t order = orders[k];
      if (order == kOrderSkip || order == kOrderEnd) {
        entry(time - last, order == 254 ? kCompactFlagOrderSkip : kCompactFlagOrderEnd);
        last = time;
        time += 64;
        continue;
      }
      for (std::size_t row = 0; row < 64; ++row, ++time) {
        const std::uint8_t* cell = patternCells + CellIndex(order, row, channel);
        std::uint8_t flags = CellFlags(cell);
        if (flags == 0 && time - last >= 64) flags = kCompactFlagKeepAlive;
        // An order position is known to the decoder only through an entry
        // inside it; keep-alives alone never fall into position 0, so a song
        // whose first pattern is empty would lose its whole order list.
        if (flags == 0 && time == 0 && channel == 0) flags = kCompactFlagKeepAlive;
        if (flags == 0) continue;
        entry(time - last, flags);
        for (int field = 0; field < 5; ++field) {
          if (!(flags & (1 << field))) continue;
          const int s = Note + field;
          streams[s].push_back(std::uint8_t(cell[field] - previous[s]));
          previous[s] = cell[field];
        }
        last = time;
      }
    }
    entry(time - last, kCompactFlagChannelEnd);
  }

  const std::size_t start = out.size();
  out.resize(start + kCompactStreamHeaderSize);
  for (int s = 0; s < StreamCount; ++s) {
    const std::uint32_t n = std::uint32_t(streams[s].size());
    std::memcpy(out.data() + start + 4 * s, &n, 4);
  }
  for (int s = 0; s < StreamCount; ++s) out.insert(out.end(), streams[s].begin(), streams[s].end());
}

std::uint64_t CompactPatternStreamSize(const std::uint8_t* stream, std::size_t size) {
  platform::TByteCursor cursor(stream, size);
  std::uint64_t total = kCompactStreamHeaderSize;
  for (int s = 0; s < StreamCount; ++s) {
    std::uint32_t n = 0;
    if (!cursor.ReadU32(n)) return 0;
    total += n;
  }
  return total;
}

bool DecodeCompactPatternStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* patternCells,
                                std::uint8_t* orders, TCompactStreamLoss* loss) {
  TCompactStreamLoss scratch;
  TCompactStreamLoss& lost = loss ? *loss : scratch;
  platform::TByteCursor header(stream, size);
  std::uint32_t sizes[StreamCount] = {};
  for (auto& n : sizes) {
    if (!header.ReadU32(n)) {
      // Nothing tells what the patterns held, nor how many there were.
      lost.RowsLost[0] = true;
      lost.UnknownPositionsFrom = 1;
      return false;
    }
  }
  // Each stream's bytes, clipped to what the block holds.
  const std::uint8_t* begin[StreamCount] = {};
  std::size_t length[StreamCount] = {};
  bool intact = true;
  std::uint64_t offset = kCompactStreamHeaderSize;
  for (int s = 0; s < StreamCount; ++s) {
    const std::uint64_t available = offset < size ? size - offset : 0;
    length[s] = std::size_t(sizes[s] < available ? sizes[s] : available);
    if (length[s] < sizes[s]) intact = false;
    begin[s] = stream + (offset < size ? offset : size);
    offset += sizes[s];
  }

  std::size_t read[StreamCount] = {};
  std::uint8_t running[StreamCount] = {};
  std::uint32_t time = 0;
  std::size_t channel = 0;
  // The order list's length, once a channel's end has told it.
  std::uint32_t positions = 0;
  bool positionsKnown = false;
  // The highest position an entry fell into, while the length is not known.
  std::uint32_t reached = 0;
  const std::size_t entries = length[Time] < length[Flags] ? length[Time] : length[Flags];
  bool complete = false;
  for (std::size_t i = 0; i < entries; ++i) {
    time += begin[Time][read[Time]++];
    running[Flags] = std::uint8_t(running[Flags] + begin[Flags][read[Flags]++]);
    const std::uint8_t flags = running[Flags];
    if (flags == kCompactFlagChannelEnd) {
      if (!positionsKnown) {
        positions = time / 64 < 256 ? time / 64 : 256;
        positionsKnown = true;
      }
      time = 0;
      if (++channel >= 32) {
        complete = true;
        break;
      }
      continue;
    }
    const std::uint32_t position = time / 64;
    if (position >= 256) {
      // Damage, not a cut: the events up to here stand, nothing more is told.
      return false;
    }
    if (position > reached) reached = position;
    if (flags == kCompactFlagOrderSkip || flags == kCompactFlagOrderEnd) {
      orders[position] = flags == kCompactFlagOrderSkip ? kOrderSkip : kOrderEnd;
      continue;
    }
    orders[position] = std::uint8_t(position);
    std::uint8_t* cell = patternCells + CellIndex(position, time % 64, channel);
    for (int field = 0; field < 5; ++field) {
      if (!(flags & (1 << field))) continue;
      const int s = Note + field;
      if (read[s] >= length[s]) {
        // This field's stream ran out: the cell keeps its other fields, but
        // not a command whose parameter is lost, which would play as another
        // command (a tempo of 0, a slide by nothing).
        lost.RowsLost[position] = true;
        if (field == 4) cell[3] = 0;
        continue;
      }
      running[s] = std::uint8_t(running[s] + begin[s][read[s]++]);
      cell[field] = running[s];
    }
  }
  if (!complete) {
    // The events ended inside a channel: its later rows and every row of the
    // channels after it were not read.
    const std::uint32_t from = channel + 1 < 32 ? 0 : time / 64;
    const std::uint32_t until = positionsKnown ? positions : reached + 1;
    for (std::uint32_t p = from; p < until && p < 256; ++p) lost.RowsLost[p] = true;
    if (!positionsKnown) lost.UnknownPositionsFrom = reached + 1;
    return false;
  }
  return intact;
}

}  // namespace morvandelisk
