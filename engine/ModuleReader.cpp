#include "engine/ModuleReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/CompactExport.h"
#include "engine/CompactPatternStream.h"
#include "engine/ModuleFormat.h"
#include "engine/ResynthesisDecoder.h"
#include "engine/SampleEncodings.h"
#include "engine/SamplePreparation.h"
#include "platform/ByteCursor.h"

namespace morvandelisk {

static_assert(sizeof(TSongHeader) == sizeof(TModuleFileHeader));
static_assert(offsetof(TSongInstrument, SampleData) == sizeof(TModuleInstrumentHeader));

namespace {

struct TModuleLoad {
  TSongEngine* Song;
  platform::TByteCursor Cursor;
  bool OwnFormat = false;
  bool Stripped = false;
  bool UnsignedSamples = false;
  bool LinkCode = true;
  std::uint64_t TotalFrames = 0;
  std::uint64_t MissingFrames = 0;
  // Synthesis steps left for the resynthesis streams of this load.
  std::uint64_t SynthesisBudget = kMaxWRSSynthesisSteps;
  int Instrument = 0;  // number (1 to 99) of the instrument being read
  TModuleMissingData Missing = {};

  // The current instrument's stored sample data runs `bytes` past the end
  // of the file (0: an unknown count).
  void SampleCutOff(std::uint64_t bytes) { Missing.Samples.push_back({Instrument, bytes}); }

  // Books `frames` (of which `missing` are not backed by file bytes) against
  // the load's budgets; false when the sample must stay empty.
  bool ReserveFrames(std::uint64_t frames, std::uint64_t missing) {
    if (frames > kMaxModuleSampleFrames || TotalFrames + frames > kMaxModuleTotalFrames ||
        MissingFrames + missing > kMaxModuleMissingFrames) {
      return false;
    }
    TotalFrames += frames;
    MissingFrames += missing;
    return true;
  }
};

// A zeroed block of `frames` interleaved stereo frames.
float* AllocateFrames(std::uint64_t frames) { return AllocateSampleFrames(std::size_t(frames)); }

// Bytes of the block from `offset` on (0 when the offset lies beyond it).
std::size_t BytesFrom(const platform::TByteCursor& cursor, std::uint64_t offset) {
  return offset < cursor.Size() ? cursor.Size() - std::size_t(offset) : 0;
}

enum class TChunkRead { Read, CutOff, Failed };

// Reads one code chunk at the cursor into `target`, replacing the module it
// held. The image and the source are checked against the bytes that remain
// before they are allocated: a chunk that runs past the cursor's end is cut
// off (the target then holds what was read of it), one that cannot be
// allocated failed.
TChunkRead ReadCodeChunk(TModuleLoad& load, platform::TByteCursor& cursor, TCodeData*& target,
                         std::int32_t isInstrument) {
  TSongEngine* song = load.Song;
  if (target) UnlinkCodeModule(song, target);
  target = CreateCodeModule(isInstrument, nullptr, 0);
  if (!target) return TChunkRead::Failed;
  TModuleCodeChunkHeader chunk;
  if (!cursor.ReadValue(chunk)) return TChunkRead::CutOff;
  if (chunk.ImageSize > 0) {
    if (chunk.ImageSize > 0x7FFFFFFFu || !cursor.CanRead(chunk.ImageSize)) return TChunkRead::CutOff;
    target->Image = static_cast<std::uint8_t*>(std::malloc(chunk.ImageSize));
    if (!target->Image) return TChunkRead::Failed;
    cursor.Read(target->Image, chunk.ImageSize);
    target->ImageSize = std::int32_t(chunk.ImageSize);
  }
  if (chunk.SourceLength > 0) {
    if (chunk.SourceLength > 0x7FFFFFFEu || !cursor.CanRead(chunk.SourceLength)) return TChunkRead::CutOff;
    // One byte more than stored, always zero: a damaged text without its
    // terminating zero still ends inside its block.
    target->SourceText = static_cast<char*>(std::malloc(std::size_t(chunk.SourceLength) + 1));
    if (!target->SourceText) return TChunkRead::Failed;
    cursor.Read(target->SourceText, chunk.SourceLength);
    target->SourceText[chunk.SourceLength] = 0;
    target->SourceCapacity = std::int32_t(chunk.SourceLength + 1);
    target->SourceLength = std::int32_t(chunk.SourceLength);
  }
  if (load.LinkCode) LinkCodeModule(song, target);
  return TChunkRead::Read;
}

// An instrument's code chunk at its offset. One that the end of the file cuts
// off is lost as a whole: the instrument keeps its header and an empty
// module (an image without its source, or half a source, would be saved as
// if it were the code), and the load goes on, as it does for cut-off sample
// data. False only when memory runs out.
bool ReadInstrumentCode(TModuleLoad& load, TSongInstrument& instrument, std::int32_t isInstrument) {
  platform::TByteCursor& cursor = load.Cursor;
  const TChunkRead read = cursor.Seek(instrument.CodeChunkOffset)
                              ? ReadCodeChunk(load, cursor, instrument.CodeData, isInstrument)
                              : TChunkRead::CutOff;
  if (read == TChunkRead::Failed) return false;
  if (read == TChunkRead::CutOff) {
    load.Missing.Code.push_back(load.Instrument);
    UnlinkCodeModule(load.Song, instrument.CodeData);
    instrument.CodeData = CreateCodeModule(isInstrument, nullptr, 0);
    if (!instrument.CodeData) return false;
  }
  return true;
}

// A code-generated sample renders its data once: the first call tells the
// frame count, the second fills a zeroed buffer.
void RenderCodeSample(TModuleLoad& load, TSongInstrument& instrument) {
  TCodeData* module = instrument.CodeData;
  if (!CodeModuleLinked(module) || !module->SampleProcProcess) return;
  const std::int32_t frames = CallSampleProcess(module, load.Song, nullptr, 0, 0);
  std::uint64_t length = frames >= 1 ? std::uint64_t(frames) : 1;
  if (!load.ReserveFrames(length, 0)) length = 1;
  // Exactly the frames announced, so that the frames end flush against the
  // guard as every sample's do (code looping to N + 15 over them faults);
  // CallSampleProcess gives the code twice the room in a stand-in.
  instrument.SampleData = AllocateFrames(length);
  if (!instrument.SampleData) return;
  instrument.Length = std::uint32_t(length);
  if (frames >= 1 && length == std::uint64_t(frames)) {
    CallSampleProcess(module, load.Song, instrument.SampleData, std::size_t(length) * 2 * sizeof(float),
                      std::size_t(2 * length) * 2 * sizeof(float));
  }
}

void DecodeResynthesisSample(TModuleLoad& load, TSongInstrument& instrument, std::uint64_t offset) {
  platform::TByteCursor& cursor = load.Cursor;
  std::uint32_t size = 0;
  if (!cursor.Seek(offset) || !cursor.ReadU32(size)) {
    load.SampleCutOff(0);
    return;
  }
  if (!cursor.CanRead(size)) {  // a stream past the end is missing data
    load.SampleCutOff(size - cursor.Remaining());
    return;
  }
  if (!load.ReserveFrames(instrument.Length, 0)) {
    instrument.Length = 0;
    return;
  }
  instrument.SampleData = AllocateFrames(instrument.Length);
  if (!instrument.SampleData) return;
  float* frames = instrument.SampleData;
  DecodeWRSStream(cursor.Here(), size, frames, instrument.Length, 8, &load.SynthesisBudget);
  cursor.Skip(size);
  bool right = false;
  if (instrument.Flags & kInstrumentFlagStereo) {
    const std::size_t beforeRight = cursor.Position();
    std::uint32_t rightSize = 0;
    if (cursor.ReadU32(rightSize) && cursor.CanRead(rightSize)) {
      DecodeWRSStream(cursor.Here(), rightSize, frames + 1, instrument.Length, 8, &load.SynthesisBudget);
      cursor.Skip(rightSize);
      right = true;
    } else {
      // Not reported as cut off: the bytes after a stream stored as mono
      // (fill, the next block) cannot be told from a right stream's size.
      cursor.Seek(beforeRight);
    }
  }
  if (!right) {
    for (std::uint64_t i = 0; i < instrument.Length; ++i) frames[2 * i + 1] = frames[2 * i];
  }
  // The stream bytes are kept so that saving stores them unchanged.
  const std::size_t kept = cursor.Position() - std::size_t(offset);
  instrument.ExtraData = static_cast<std::uint8_t*>(std::malloc(kept));
  if (instrument.ExtraData) {
    std::memcpy(instrument.ExtraData, cursor.Data() + offset, kept);
    instrument.ExtraDataSize = std::int32_t(kept);
  }
}

void DecodeSample(TModuleLoad& load, TSongInstrument& instrument) {
  const std::uint64_t offset = SampleSegmentOffset(instrument.SampleSegment);
  const std::uint8_t* bytes = load.Cursor.Data() + std::min<std::uint64_t>(offset, load.Cursor.Size());
  const std::size_t available = BytesFrom(load.Cursor, offset);
  const TSampleLayout layout{instrument.Length, (instrument.Flags & kInstrumentFlagStereo) != 0,
                             (instrument.Flags & kInstrumentFlag16Bit) != 0};
  if (instrument.Length > kMaxModuleSampleFrames) {
    instrument.Length = 0;
    return;
  }
  switch (instrument.Pack) {
    case kPackRaw:
    case kPackDelta: {
      const std::uint64_t needed = PcmStoredSize(layout);
      const std::uint64_t bytesPerFrame = needed / std::max<std::uint64_t>(layout.Length, 1);
      const std::uint64_t backed = std::min<std::uint64_t>(available, needed) / bytesPerFrame;
      if (available < needed) load.SampleCutOff(needed - available);
      if (!load.ReserveFrames(layout.Length, layout.Length - backed)) {
        instrument.Length = 0;
        return;
      }
      instrument.SampleData = AllocateFrames(layout.Length);
      if (!instrument.SampleData) return;
      DecodePcmData(bytes, std::size_t(std::min<std::uint64_t>(available, needed)), layout, load.UnsignedSamples,
                    instrument.Pack == kPackDelta, instrument.SampleData);
      return;
    }
    case kPackDpcm4: {
      if (layout.Stereo || layout.SixteenBit) return;
      if (available < Dpcm4StoredSize(layout.Length)) {
        load.SampleCutOff(Dpcm4StoredSize(layout.Length) - available);
        return;
      }
      const std::uint64_t frames = Dpcm4FrameCount(layout.Length);
      if (!load.ReserveFrames(frames, 0)) {
        instrument.Length = 0;
        return;
      }
      instrument.SampleData = AllocateFrames(frames);
      if (!instrument.SampleData) return;
      DecodeDpcm4Data(bytes, available, layout.Length, instrument.SampleData);
      return;
    }
    case kPackImaAdpcm: {
      if (!load.OwnFormat) return;
      if (available < ImaAdpcmStoredSize(layout)) {
        load.SampleCutOff(ImaAdpcmStoredSize(layout) - available);
        return;
      }
      if (!load.ReserveFrames(layout.Length, 0)) {
        instrument.Length = 0;
        return;
      }
      instrument.SampleData = AllocateFrames(layout.Length);
      if (!instrument.SampleData) return;
      DecodeImaAdpcmData(bytes, available, layout, instrument.SampleData);
      return;
    }
    case kPackResynthesis:
      if (load.OwnFormat) DecodeResynthesisSample(load, instrument, offset);
      return;
    default: return;  // no data: the header alone
  }
}

bool ReadInstrument(TModuleLoad& load, TSongInstrument& instrument, std::uint16_t parapointer) {
  platform::TByteCursor& cursor = load.Cursor;
  TModuleInstrumentHeader header;
  if (!cursor.Seek(std::uint64_t(parapointer) * kModuleParagraph) || !cursor.ReadValue(header)) {
    return false;
  }
  std::memcpy(&instrument, &header, sizeof header);
  if (SameMagic(header.Magic, kInstrumentMagicCode) && header.Type == kInstrumentCode) {
    return ReadInstrumentCode(load, instrument, kTrue);
  }
  if (SameMagic(header.Magic, kInstrumentMagicCodeSample) && header.Type == kInstrumentCodeSample) {
    if (!ReadInstrumentCode(load, instrument, kFalse)) return false;
    RenderCodeSample(load, instrument);
  } else if (SameMagic(header.Magic, kInstrumentMagicSample) && header.Type == kInstrumentSample) {
    if ((instrument.Flags & kInstrumentFlagLoop) &&
        (instrument.LoopStart >= instrument.Length || instrument.LoopStart >= instrument.LoopEnd)) {
      instrument.Flags &= std::uint8_t(~kInstrumentFlagLoop);
    }
    if (instrument.Length > 0) DecodeSample(load, instrument);
  }
  // A sample without data (one the reader cannot decode, or a sample header
  // with the wrong magic) keeps its length, and saving it writes that many
  // frames of silence: the same budget as cut-off data.
  if (instrument.Type == kInstrumentSample && !instrument.SampleData && instrument.Length > 0 &&
      !load.ReserveFrames(0, instrument.Length)) {
    instrument.Length = 0;
  }
  if (instrument.SampleData) PrepareSample(load.Song, &instrument);
  return true;
}

// One pattern of S3M packing; a byte due past the packed bytes ends it.
// True when all its rows were there.
bool UnpackPattern(TModuleLoad& load, const std::uint8_t* packed, std::size_t length,
                   TMorvandeliskPatternNote (&pattern)[kRowsPerPattern][kSongChannels]) {
  std::size_t i = 0;
  int row = 0;
  while (i < length) {
    const std::uint8_t w = packed[i++];
    if (w == 0) {
      if (++row >= kRowsPerPattern) return true;
      continue;
    }
    TMorvandeliskPatternNote& cell = pattern[row][w & kPackedChannelMask];
    if (w & kPackedNoteInstrument) {
      if (i >= length) return false;
      const std::uint8_t n = packed[i++];
      if (n < 0xF0) {
        cell.Note = std::uint8_t((n >> 4) * 12 + (n & 15));
      } else if (n == kNoteCut) {
        cell.Note = kNoteCut;
      } else if (n == kNoteOff) {
        cell.Note = load.OwnFormat ? kNoteOff : kNoteNone;
      } else {
        cell.Note = kNoteNone;
      }
      if (i >= length) return false;
      cell.Instrument = packed[i++];
    }
    if (w & kPackedVolume) {
      if (i >= length) return false;
      const std::uint8_t v = packed[i++];
      if (v <= kVolumeMax) cell.Volume = v;
    }
    if (w & kPackedEffect) {
      if (i >= length) return false;
      cell.Effect = packed[i++];
      if (i >= length) return false;
      cell.EffectParameter = packed[i++];
    }
  }
  return false;
}

void ReadExtensionChunks(TModuleLoad& load, std::uint64_t position) {
  platform::TByteCursor& cursor = load.Cursor;
  // The code chunks met so far; a stripped file holds no shared code.
  bool shared = load.Stripped, global = false;
  // The list ends with "DONE". A file that ends before it may have held
  // further chunks: which ones the file does not tell, so the code chunks not
  // met are reported as possibly lost (other chunks this reader skips anyway).
  // A chunk whose body the end of the file cuts off, and what followed it.
  auto cutOff = [&](const TModuleExtensionChunkHeader& chunk) {
    // A code chunk of 8 bytes is an empty module: nothing of it is lost.
    const bool heldCode = chunk.Size > sizeof(TModuleCodeChunkHeader);
    if (SameMagic(chunk.Id, kChunkIdSharedCode)) {
      shared = true;
      if (heldCode) load.Missing.SharedCode = true;
    } else if (SameMagic(chunk.Id, kChunkIdGlobalCode)) {
      global = true;
      if (heldCode) load.Missing.GlobalCode = true;
    }
  };
  auto restCutOff = [&] {
    load.Missing.RestMayHoldSharedCode = !shared;
    load.Missing.RestMayHoldGlobalCode = !global;
  };
  while (position + 8 < cursor.Size()) {
    TModuleExtensionChunkHeader chunk;
    cursor.Seek(position);
    if (!cursor.ReadValue(chunk)) return;
    if (SameMagic(chunk.Id, kChunkIdDone) || chunk.Size > 0x7FFFFFFFu) return;
    // The chunk must lie inside the file; its code chunk is read from its
    // own bytes only.
    if (!cursor.CanRead(chunk.Size)) {
      cutOff(chunk);
      restCutOff();
      return;
    }
    platform::TByteCursor body(cursor.Here(), chunk.Size);
    if (SameMagic(chunk.Id, kChunkIdSharedCode)) {
      shared = true;
      ReadCodeChunk(load, body, load.Song->SharedCode, kFalse);
    } else if (SameMagic(chunk.Id, kChunkIdGlobalCode)) {
      global = true;
      ReadCodeChunk(load, body, load.Song->GlobalCode, kFalse);
    }
    position += 8 + std::uint64_t(chunk.Size);
  }
  // Eight bytes or fewer are left: a whole list ends here with "DONE"; a
  // chunk header that ends the file has lost its body.
  TModuleExtensionChunkHeader last;
  if (cursor.Seek(position) && cursor.ReadValue(last)) {
    if (SameMagic(last.Id, kChunkIdDone) || last.Size > 0x7FFFFFFFu) return;
    cutOff(last);
  }
  restCutOff();
}

}  // namespace

void LinkSongCode(TSongEngine* song) {
  TModuleLoad load{song, platform::TByteCursor(nullptr, 0)};
  LinkCodeModule(song, song->SharedCode);
  LinkCodeModule(song, song->GlobalCode);
  for (TSongInstrument& instrument : song->Instruments) {
    if (instrument.CodeData == nullptr) continue;
    LinkCodeModule(song, instrument.CodeData);
    if (instrument.Type == kInstrumentCodeSample) {
      // The sample the code generates replaces whatever stood in for it.
      FreeInstrumentSampleData(song, &instrument);
      RenderCodeSample(load, instrument);
      if (instrument.SampleData) PrepareSample(song, &instrument);
    }
  }
}

bool LoadModule(TSongEngine* song, const void* data, std::size_t size, bool linkCode, TModuleMissingData* missing) {
  TModuleLoad load{song, platform::TByteCursor(data, size)};
  load.LinkCode = linkCode;
  platform::TByteCursor& cursor = load.Cursor;
  // A file of the right kind that ends inside its headers is refused, and
  // where it ends is told: one cut after them opens as far as it goes.
  auto endsInside = [&](std::string part, std::uint64_t start, std::uint64_t length) {
    if (missing) missing->HeaderCut = {std::move(part), start, start + length, size};
    return false;
  };
  TModuleFileHeader header;
  if (!cursor.ReadValue(header)) {
    const bool known = size >= offsetof(TModuleFileHeader, Magic) + sizeof header.Magic &&
                       (SameMagic(header.Magic, kModuleMagicS3M) || SameMagic(header.Magic, kModuleMagicOwn) ||
                        SameMagic(header.Magic, kModuleMagicStripped)) &&
                       header.EndOfText == kModuleEndOfTextMark && header.FileType == kModuleFileType;
    return known && endsInside("the file header", 0, sizeof header);
  }
  const bool s3m = SameMagic(header.Magic, kModuleMagicS3M);
  load.Stripped = SameMagic(header.Magic, kModuleMagicStripped);
  load.OwnFormat = load.Stripped || SameMagic(header.Magic, kModuleMagicOwn);
  if ((!s3m && !load.OwnFormat) || header.EndOfText != kModuleEndOfTextMark || header.FileType != kModuleFileType ||
      header.OrderCount > kOrderCount || header.InstrumentCount > kInstrumentCount ||
      header.PatternCount > kPatternCount) {
    return false;
  }
  std::memcpy(&song->Header, &header, sizeof header);
  TSongHeader& h = song->Header;
  song->OwnFormat = load.OwnFormat ? kTrue : kFalse;
  load.UnsignedSamples = header.SampleFormat == kSampleFormatUnsigned;
  if (load.OwnFormat) {
    song->RowsPerBeat = header.RowsPerBeat;
    song->RowsPerMeasure = header.RowsPerMeasure;
  }

  // Orders. A file with no order list has no order bytes to read; the song
  // still gets one (empty) position.
  std::memset(song->Orders, kOrderEnd, sizeof song->Orders);
  if (load.Stripped) {
    song->Orders[0] = 0;
  } else {
    const std::size_t at = cursor.Position();
    if (!cursor.Read(song->Orders, header.OrderCount)) return endsInside("the order list", at, header.OrderCount);
    std::uint8_t pad = 0;
    if ((header.OrderCount & 1) && cursor.Peek(pad) && pad == 0xFF) cursor.Skip(1);
  }
  h.OrderCount = std::max<std::uint16_t>(header.OrderCount, 1);

  if ((h.MasterVolume & 0x7F) < 16) h.MasterVolume = std::uint8_t((h.MasterVolume & kMasterVolumeStereo) | 16);

  std::uint16_t instrumentPointers[kInstrumentCount] = {};
  std::uint16_t patternPointers[kPatternCount] = {};
  const std::size_t patternPointerCount = load.Stripped ? 1 : header.PatternCount;
  std::size_t at = cursor.Position();
  if (!cursor.Read(instrumentPointers, header.InstrumentCount * 2u)) {
    return endsInside("the instrument pointers", at, header.InstrumentCount * 2u);
  }
  at = cursor.Position();
  if (!cursor.Read(patternPointers, patternPointerCount * 2)) {
    return endsInside("the pattern pointers", at, patternPointerCount * 2);
  }

  std::memset(song->ChannelPanning, 0, sizeof song->ChannelPanning);
  if (header.DefaultPan == kDefaultPanValid) {
    at = cursor.Position();
    if (!cursor.Read(song->ChannelPanning, sizeof song->ChannelPanning)) {
      return endsInside("the channel pan positions", at, sizeof song->ChannelPanning);
    }
    if (s3m) {
      for (std::uint8_t& pan : song->ChannelPanning) pan &= 0x3F;
    }
  }

  for (std::size_t i = 0; i < header.InstrumentCount; ++i) {
    if (instrumentPointers[i] == 0) continue;
    load.Instrument = int(i) + 1;
    const std::uint64_t headerAt = std::uint64_t(instrumentPointers[i]) * kModuleParagraph;
    if (!cursor.Fits(headerAt, sizeof(TModuleInstrumentHeader))) {
      return endsInside("the header of instrument " + std::to_string(i + 1), headerAt, sizeof(TModuleInstrumentHeader));
    }
    if (!ReadInstrument(load, song->Instruments[i], instrumentPointers[i])) return false;
  }

  for (auto& pattern : song->Patterns) {
    for (auto& row : pattern) {
      for (auto& cell : row) cell = kEmptyCell;
    }
  }
  if (load.Stripped) {
    const std::uint64_t offset = std::uint64_t(patternPointers[0]) * kModuleParagraph;
    if (patternPointers[0] != 0) {
      // A stream reaching past the end is decoded as far as it goes; what it
      // could not give is told: the patterns (one per order position) whose
      // rows were not all read, and the order positions it never reached.
      TCompactStreamLoss loss;
      DecodeCompactPatternStream(offset < size ? cursor.Data() + offset : nullptr,
                                 offset < size ? size - std::size_t(offset) : 0,
                                 reinterpret_cast<std::uint8_t*>(song->Patterns), song->Orders, &loss);
      for (int p = 0; p < kPatternCount; ++p) {
        if (loss.RowsLost[p] && song->Orders[p] == p) load.Missing.Patterns.push_back(p);
      }
      if (loss.UnknownPositionsFrom < 256) load.Missing.OrdersLostFrom = int(loss.UnknownPositionsFrom);
    }
  } else {
    for (std::size_t p = 0; p < header.PatternCount; ++p) {
      if (patternPointers[p] == 0) continue;
      std::uint16_t packedLength = 0;
      if (!cursor.Seek(std::uint64_t(patternPointers[p]) * kModuleParagraph) || !cursor.ReadU16(packedLength)) {
        // The file ends before the pattern: all its rows are missing, as the
        // samples after it are.
        load.Missing.Patterns.push_back(int(p));
        continue;
      }
      // Scream Tracker counts the length word in the packed length, so the
      // last pattern of its files announces two bytes more than the file
      // holds: unpack the bytes that are there. Only rows that the end of
      // the file cut off are missing.
      const bool cut = packedLength > cursor.Remaining();
      if (!UnpackPattern(load, cursor.Here(), std::min<std::size_t>(packedLength, cursor.Remaining()),
                         song->Patterns[p]) &&
          cut) {
        load.Missing.Patterns.push_back(int(p));
      }
    }
  }

  if (load.OwnFormat && header.ExtensionOffset != 0) ReadExtensionChunks(load, header.ExtensionOffset);
  if (missing) *missing = std::move(load.Missing);
  return true;
}

namespace {

// "pattern 4", "patterns 4, 9 and 17" or "patterns 0 to 12 and 17": a run of
// three or more ascending numbers is told by its ends, since a stripped
// file's cut may touch every one of 256 patterns.
std::string NumberList(const std::string& noun, const std::vector<int>& numbers) {
  std::vector<std::string> items;
  for (std::size_t k = 0; k < numbers.size();) {
    std::size_t end = k + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    if (end - k >= 3) {
      items.push_back(std::to_string(numbers[k]) + " to " + std::to_string(numbers[end - 1]));
    } else {
      for (std::size_t j = k; j < end; ++j) items.push_back(std::to_string(numbers[j]));
    }
    k = end;
  }
  std::string text = noun + (numbers.size() == 1 ? " " : "s ");
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? " and " : ", ";
    text += items[k];
  }
  return text;
}

}  // namespace

std::string MissingDataText(const TModuleMissingData& missing) {
  if (missing.Empty()) return {};
  std::vector<std::string> parts;
  for (const auto& sample : missing.Samples) {
    const std::string instrument = "instrument " + std::to_string(sample.Instrument);
    parts.push_back(sample.Bytes ? std::to_string(sample.Bytes) +
                                       (sample.Bytes == 1 ? " sample byte of " : " sample bytes of ") + instrument
                                 : "the sample data of " + instrument);
  }
  if (!missing.Patterns.empty()) parts.push_back("rows of " + NumberList("pattern", missing.Patterns));
  if (missing.OrdersLostFrom > 0) {
    parts.push_back("the order list from position " + std::to_string(missing.OrdersLostFrom) + " on");
  }
  if (!missing.Code.empty()) parts.push_back("the code of " + NumberList("instrument", missing.Code));
  if (missing.SharedCode) parts.push_back("the shared code");
  if (missing.GlobalCode) parts.push_back("the global code");
  if (missing.RestMayHoldSharedCode || missing.RestMayHoldGlobalCode) {
    parts.push_back(std::string("whatever followed in the file, which may include ") +
                    (!missing.RestMayHoldGlobalCode   ? "the shared code"
                     : !missing.RestMayHoldSharedCode ? "the global code"
                                                      : "the shared code and the global code"));
  }
  std::string text = "The file ends before its data. Missing: ";
  for (std::size_t k = 0; k < parts.size(); ++k) text += (k > 0 ? "; " : "") + parts[k];
  return text + ".";
}

std::string HeaderCutText(const TModuleMissingData& missing) {
  const auto& cut = missing.HeaderCut;
  if (cut.Part.empty()) return {};
  // A pointer may place a header wholly past the end.
  return "The file ends early, at byte " + std::to_string(cut.FileSize) +
         (cut.PartStart >= cut.FileSize ? ", before " : ", inside ") + cut.Part + " (bytes " +
         std::to_string(cut.PartStart) + " to " + std::to_string(cut.PartEnd) + ").";
}

}  // namespace morvandelisk
