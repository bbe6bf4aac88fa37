/*
 * Turns the song record into module file bytes in one of three forms: S3M, the program's own form,
 * or the stripped form, chosen by the song's OwnFormat flag and the stripped argument. SaveModule
 * lays the file out front to back in 16-byte paragraphs: header, order list, zero-filled pointer
 * tables, instrument headers, patterns, sample data and code chunks, then, for the own and
 * stripped forms, an extension chunk list ended by a DONE chunk. Values known only later are
 * patched in place: the pointer tables, each instrument header, each chunk size and the header's
 * extension offset. Saving also changes the song itself: its header fields, and instrument packs
 * and flags turned into what the chosen form can hold.
 */
#include "engine/ModuleWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/CodeData.h"
#include "engine/CodeImage.h"
#include "engine/CodeSymbols.h"
#include "engine/CompactExport.h"
#include "engine/ModuleFormat.h"
#include "engine/SampleEncodings.h"

namespace morvandelisk {

namespace {

// Appends to a byte vector owned by the caller, which is emptied and given 64 KiB of room on
// construction; WriteAt copies over bytes already appended, so offset plus length must not pass
// Size().
class TModuleOutput {
 public:
  explicit TModuleOutput(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
    bytes_.clear();
    bytes_.reserve(65536);
  }
  std::size_t Size() const { return bytes_.size(); }
  void Append(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void AppendU32(std::uint32_t v) { Append(&v, 4); }
  void AppendBytes(const std::vector<std::uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  void Fill(std::uint8_t value, std::size_t n) { bytes_.insert(bytes_.end(), n, value); }
  // Pads to the next paragraph boundary: at Size 37 it adds 11 bytes, and at a boundary the outer
  // modulo makes it add none.
  void Pad(std::uint8_t fill) { Fill(fill, (kModuleParagraph - Size() % kModuleParagraph) % kModuleParagraph); }
  void WriteAt(std::size_t offset, const void* data, std::size_t n) { std::memcpy(bytes_.data() + offset, data, n); }
  std::uint8_t* At(std::size_t offset) { return bytes_.data() + offset; }

 private:
  std::vector<std::uint8_t>& bytes_;
};

// Empty by meaning, not by bytes: an effect byte outside 1 to 254 with parameter 0 is no effect,
// so a cell can differ from kEmptyCell and still count as empty.
bool CellEmpty(const TMorvandeliskPatternNote& c) {
  return c.Note == kNoteNone && c.Instrument == 0 && c.Volume == kVolumeNone && !(c.Effect >= 1 && c.Effect <= 254) &&
         c.EffectParameter == 0;
}

// The note byte a packed cell stores. Notes above what the cell can hold
// (180 and above but for the marks) are stored as "no note": written as they
// are they would read back as no note (0xF0 to 0xFB) or as a wrapped octave.
std::uint8_t PackedNote(std::uint8_t note, bool s3m) {
  // In S3M form a note-off is stored as a note cut; the own form keeps the off mark.
  if (note == kNoteOff) return s3m ? kNoteCut : kNoteOff;
  if (note == kNoteCut || note == kNoteNone) return note;
  if (note >= 0xF0 / 16 * 12) return kNoteNone;
  return PackedNoteFromNote(note);
}

// Each row is a run of cells, each opening with a byte that holds the channel number and flag bits
// for the fields that follow, and the row ends with a 0 byte. Channel 3 with a note and a volume
// but no effect stores 3 with the note/instrument and volume flags, then note, instrument and
// volume: four bytes.
void PackPattern(const TMorvandeliskPatternNote (&pattern)[kRowsPerPattern][kSongChannels], bool s3m,
                 std::vector<std::uint8_t>& out) {
  for (const auto& row : pattern) {
    for (std::uint8_t channel = 0; channel < kSongChannels; ++channel) {
      const TMorvandeliskPatternNote& c = row[channel];
      const std::uint8_t note = PackedNote(c.Note, s3m);
      std::uint8_t w = channel;
      if (note != kNoteNone || c.Instrument != 0) w |= kPackedNoteInstrument;
      if (c.Volume <= kVolumeMax) w |= kPackedVolume;
      if ((c.Effect >= 1 && c.Effect <= 254) || c.EffectParameter != 0) w |= kPackedEffect;
      // A cell with no fields is left out: its byte would be the bare channel number, which for
      // channel 0 reads as the row's 0 terminator.
      if (w == channel) continue;
      out.push_back(w);
      // Note and instrument share one flag, so either one present stores both, the other as no
      // note or 0.
      if (w & kPackedNoteInstrument) {
        out.push_back(note);
        out.push_back(c.Instrument);
      }
      if (w & kPackedVolume) out.push_back(c.Volume);
      if (w & kPackedEffect) {
        out.push_back(c.Effect);
        out.push_back(c.EffectParameter);
      }
    }
    out.push_back(0);
  }
}

// Silence in a sample's own encoding, for a sample whose header announces
// frames it has no data for (a pack the reader could not decode).
void AppendSilence(TModuleOutput& out, const TSampleLayout& layout, std::uint8_t pack) {
  // Channels are stored one after another, each Length frames long, so the silence repeats per
  // channel. The caller skips Length 0, which the delta branch's Length - 1 relies on.
  const int channels = SampleChannels(layout);
  for (int c = 0; c < channels; ++c) {
    if (pack == kPackImaAdpcm) {
      // ADPCM silence is a zeroed 2-byte start, then two frames per byte: Length 5 takes 2 + 3 = 5
      // bytes per channel.
      out.Fill(0, 2 + (std::size_t(layout.Length) + 1) / 2);
      continue;
    }
    const std::size_t width = layout.SixteenBit ? 2 : 1;
    // The file's samples are unsigned, so silence is the midpoint: 0x80 for 8-bit, the bytes 00 80
    // for 16-bit.
    const std::uint8_t first[2] = {std::uint8_t(layout.SixteenBit ? 0x00 : 0x80), 0x80};
    if (pack == kPackDelta) {
      out.Append(first, width);  // the first difference carries the offset, the rest are 0
      out.Fill(0, (std::size_t(layout.Length) - 1) * width);
    } else {
      for (std::uint32_t i = 0; i < layout.Length; ++i) out.Append(first, width);
    }
  }
}

// Writes nothing for a pack the form cannot hold or a sample of length 0; otherwise stores the
// record's frames re-encoded in the instrument's pack, or silence when it has none.
void AppendSampleData(TModuleOutput& out, const TSongInstrument& instrument, bool ownForm) {
  const TSampleLayout layout{instrument.Length, (instrument.Flags & kInstrumentFlagStereo) != 0,
                             (instrument.Flags & kInstrumentFlag16Bit) != 0};
  const std::uint8_t pack = instrument.Pack;
  // A resynthesis sample stores its stream from ExtraData, never its frames, and stores nothing
  // outside the own forms.
  if (pack == kPackResynthesis) {
    if (ownForm && instrument.ExtraData && instrument.ExtraDataSize > 0) {
      out.Append(instrument.ExtraData, std::size_t(instrument.ExtraDataSize));
    }
    return;
  }
  const bool known = pack == kPackRaw || pack == kPackDelta || (pack == kPackImaAdpcm && ownForm);
  if (!known || layout.Length == 0) return;
  if (!instrument.SampleData) {
    AppendSilence(out, layout, pack);
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (pack == kPackImaAdpcm) {
    EncodeImaAdpcmData(instrument.SampleData, layout, bytes);
  } else {
    EncodePcmData(instrument.SampleData, layout, pack == kPackDelta, bytes);
  }
  out.AppendBytes(bytes);
}

// A code chunk is two 32-bit sizes, image then source, followed by those bytes; no module stores
// two zero sizes. The stripped form keeps only a compact image, only with withCode, and a source
// size of 0.
void AppendCodeChunk(TModuleOutput& out, const TCodeData* module, bool stripped, bool withCode) {
  if (!module) {
    out.Fill(0, 8);
    return;
  }
  const bool hasImage = module->Image && module->ImageSize > 0;
  if (stripped) {
    void* compact = nullptr;
    std::int32_t compactSize = 0;
    if (withCode && hasImage) {
      WriteCompactCodeImage(module->Image, module->ImageSize, compact, compactSize, CodeSymbolId);
    }
    // No compaction leaves compactSize 0, and the max keeps a negative size from becoming a huge
    // one, so the chunk then records no image.
    out.AppendU32(std::uint32_t(std::max(compactSize, 0)));
    out.AppendU32(0);
    if (compactSize > 0) out.Append(compact, std::size_t(compactSize));
    // Runs on every path; free on a null pointer does nothing.
    std::free(compact);
    return;
  }
  const bool hasSource = module->SourceText && module->SourceLength > 0;
  out.AppendU32(hasImage ? std::uint32_t(module->ImageSize) : 0);
  out.AppendU32(hasSource ? std::uint32_t(module->SourceLength) : 0);
  if (hasImage) out.Append(module->Image, std::size_t(module->ImageSize));
  if (hasSource) out.Append(module->SourceText, std::size_t(module->SourceLength));
}

// Header pass: brings an instrument's header up to date for the chosen form;
// false when the instrument's header is not stored.
bool UpdateInstrumentHeader(TSongInstrument& instrument, bool s3m) {
  auto setMagic = [&](const char* magic) { std::memcpy(instrument.Magic, magic, 4); };
  switch (instrument.Type) {
    case kInstrumentEmpty: std::memset(instrument.Magic, 0, 4); return true;
    case kInstrumentSample:
      setMagic(kInstrumentMagicSample);
      switch (instrument.Pack) {
        case kPackRaw: return true;
        case kPackDelta:
          // Delta PCM is this program's own: other S3M players would play
          // the differences as noise, so an S3M file gets the plain frames.
          if (s3m) instrument.Pack = kPackRaw;
          return true;
        case kPackDpcm4:  // never written: raw 8-bit mono from now on
          instrument.Pack = kPackRaw;
          instrument.Flags &= std::uint8_t(~(kInstrumentFlagStereo | kInstrumentFlag16Bit));
          return true;
        case kPackResynthesis:
        case kPackImaAdpcm:
          // S3M holds neither; and a resynthesis sample without its stream
          // bytes has nothing to store but its frames.
          if (s3m || (instrument.Pack == kPackResynthesis && !(instrument.ExtraData && instrument.ExtraDataSize > 0))) {
            instrument.Pack = kPackRaw;
            // The record's frames are then stored as 16-bit PCM.
            instrument.Flags |= kInstrumentFlag16Bit;
          }
          return true;
        // An unknown pack has no encoding here: the caller leaves its table entry 0 and stores no
        // header for it.
        default: return false;
      }
    case kInstrumentCode:
      setMagic(kInstrumentMagicCode);
      // The chunk's byte offset is set when SaveModule writes the chunk.
      instrument.CodeChunkOffset = 0;
      return true;
    case kInstrumentCodeSample:
      setMagic(kInstrumentMagicCodeSample);
      instrument.CodeChunkOffset = 0;
      instrument.Pack = kPackRaw;
      // A code sample's frames are generated by its code, so they are stored as raw stereo 16-bit.
      instrument.Flags |= kInstrumentFlagStereo | kInstrumentFlag16Bit;
      return true;
    default:
      if (instrument.Type <= kInstrumentAdlibLast) {
        setMagic(kInstrumentMagicAdlib);
      } else {
        std::memset(instrument.Magic, 0, 4);
      }
      return true;
  }
}

// Takes the stored header from the leading bytes of the instrument record, blanking both names in
// the stripped form. Each instrument goes through it twice: appended while its segment is still
// unknown, then overwritten at its paragraph once SaveModule has set that segment and the code
// chunk offset.
void AppendInstrumentHeader(TModuleOutput& out, std::size_t at, const TSongInstrument& instrument, bool stripped) {
  TModuleInstrumentHeader image;
  std::memcpy(&image, &instrument, sizeof image);
  if (stripped) {
    std::memset(image.FileName, 0, sizeof image.FileName);
    std::memset(image.Name, 0, sizeof image.Name);
  }
  if (at == out.Size()) {
    out.Append(&image, sizeof image);
  } else {
    out.WriteAt(at, &image, sizeof image);
  }
}

// The header goes out with size 0 and is rewritten after the code chunk with the count of bytes
// after it: a null module gives 8.
void AppendExtensionChunk(TModuleOutput& out, const char (&id)[4], const TCodeData* module, bool stripped,
                          bool withCode) {
  const std::size_t start = out.Size();
  TModuleExtensionChunkHeader chunk{};
  std::memcpy(chunk.Id, id, 4);
  out.Append(&chunk, sizeof chunk);
  AppendCodeChunk(out, module, stripped, withCode);
  chunk.Size = std::uint32_t(out.Size() - start - sizeof chunk);
  out.WriteAt(start, &chunk, sizeof chunk);
}

}  // namespace

// Used means the order list plays the pattern, even an empty one, or some cell is not empty.
// SaveModule calls it after setting Header.OrderCount, so it sees the count being saved.
bool ModulePatternUsed(const TSongEngine* song, int pattern) {
  for (int k = 0; k < song->Header.OrderCount && k < kOrderCount; ++k) {
    if (song->Orders[k] == pattern) return true;
  }
  // Most patterns of a song are untouched: one block compare settles them.
  static const auto* const empty = [] {
    auto* p = new TMorvandeliskPatternNote[kRowsPerPattern * kSongChannels];
    std::fill(p, p + kRowsPerPattern * kSongChannels, kEmptyCell);
    return p;
  }();
  if (std::memcmp(song->Patterns[pattern], empty, sizeof song->Patterns[pattern]) == 0) return false;
  // A block that differs can still be empty cell by cell, since CellEmpty accepts more than
  // kEmptyCell.
  for (const auto& row : song->Patterns[pattern]) {
    for (const auto& cell : row) {
      if (!CellEmpty(cell)) return true;
    }
  }
  return false;
}

// Parapointers address 16-byte blocks with 16 bits (headers and patterns)
// or 24 bits (sample data and code chunks).
constexpr std::size_t kMaxParapointer16 = 0xFFFF;
constexpr std::size_t kMaxParapointer24 = 0xFFFFFF;

bool SaveModule(TSongEngine* song, std::vector<std::uint8_t>& data, bool stripped, bool withCode) {
  // A block that starts beyond its parapointer's reach cannot be stored in
  // this layout: a wrapped parapointer would point at other bytes, so the
  // save fails and leaves no file to write.
  bool fits = true;
  // Returns the paragraph number even when it is too large; the casts at the call sites cut it
  // down, and fits records the failure.
  auto parapointer = [&](std::size_t offset, std::size_t limit) {
    if (offset / kModuleParagraph > limit) fits = false;
    return offset / kModuleParagraph;
  };
  TModuleOutput out(data);
  TSongHeader& h = song->Header;
  const bool own = song->OwnFormat != 0;
  const bool s3m = !own;
  const bool ownForm = own || stripped;  // the forms that hold our own encodings

  // These fields are set in the song's own header, so the song keeps them after saving.
  std::memcpy(h.Magic, own ? kModuleMagicOwn : kModuleMagicS3M, 4);
  h.RowsPerBeat = own ? std::uint8_t(song->RowsPerBeat) : 0;
  h.RowsPerMeasure = own ? std::uint8_t(song->RowsPerMeasure) : 0;
  h.EndOfText = kModuleEndOfTextMark;
  h.FileType = kModuleFileType;

  int orderCount = 1;
  // One past the last entry that is not kOrderEnd, at least 1, rounded up to even: orders 5 7 2
  // then end give 3, stored as 4 with the end mark fourth.
  for (int k = kOrderCount - 1; k >= 0; --k) {
    if (song->Orders[k] != kOrderEnd) {
      orderCount = k + 1;
      break;
    }
  }
  if (orderCount & 1) ++orderCount;
  h.OrderCount = std::uint16_t(orderCount);

  int instrumentCount = 0;
  // Trailing slots with no type, frames or names are not stored; a blank slot before a used one
  // is.
  for (int i = kInstrumentCount; i >= 1; --i) {
    const TSongInstrument& ins = song->Instruments[i - 1];
    if (ins.Type != 0 || ins.Length > 0 || ins.FileName[0] != 0 || ins.Name[0] != 0) {
      instrumentCount = i;
      break;
    }
  }
  h.InstrumentCount = std::uint16_t(instrumentCount);

  bool used[kModuleMaxStoredPatterns];
  int patternCount = 0;
  // Unused patterns below the last used one keep pointer 0 and store no data.
  for (int p = 0; p < int(kModuleMaxStoredPatterns); ++p) {
    used[p] = ModulePatternUsed(song, p);
    if (used[p]) patternCount = p + 1;
  }
  h.PatternCount = std::uint16_t(patternCount);
  h.CreatedWith = kCreatedWithThisProgram;
  h.SampleFormat = kSampleFormatUnsigned;
  h.UltraClick = kModuleUltraClick;

  TModuleFileHeader image;
  std::memcpy(&image, &h, sizeof image);
  // The stripped form drops the title and always keeps the beat and measure lengths, which the S3M
  // form zeroes.
  if (stripped) {
    std::memset(image.Title, 0, sizeof image.Title);
    std::memcpy(image.Magic, kModuleMagicStripped, 4);
    image.RowsPerBeat = std::uint8_t(song->RowsPerBeat);
    image.RowsPerMeasure = std::uint8_t(song->RowsPerMeasure);
  }
  out.Append(&image, sizeof image);
  // A stripped file has no order list here; its orders travel in the compact pattern stream.
  if (!stripped) out.Append(song->Orders, std::size_t(orderCount));

  const std::size_t tableOffset = out.Size();
  const std::size_t patternPointerCount = stripped ? 1 : std::size_t(patternCount);
  // Placeholder tables, two bytes per pointer, filled once every block has its place; a stripped
  // file has one pattern pointer, to its single stream.
  out.Fill(0, std::size_t(instrumentCount) * 2 + patternPointerCount * 2);
  if (h.DefaultPan == kDefaultPanValid) out.Append(song->ChannelPanning, sizeof song->ChannelPanning);
  out.Pad(0);

  std::uint16_t instrumentPointers[kInstrumentCount] = {};
  std::uint16_t patternPointers[kPatternCount] = {};
  for (int i = 0; i < instrumentCount; ++i) {
    TSongInstrument& ins = song->Instruments[i];
    if (!UpdateInstrumentHeader(ins, s3m)) continue;
    // Every header starts on a paragraph boundary, so pointer times kModuleParagraph gives back
    // its offset for the rewrite below.
    instrumentPointers[i] = std::uint16_t(parapointer(out.Size(), kMaxParapointer16));
    AppendInstrumentHeader(out, out.Size(), ins, stripped);
    out.Pad(0);
  }

  if (stripped) {
    patternPointers[0] = std::uint16_t(parapointer(out.Size(), kMaxParapointer16));
    std::vector<std::uint8_t> stream;
    EncodeCompactPatterns(song, stream);
    out.AppendBytes(stream);
    out.Pad(0);
  } else {
    std::vector<std::uint8_t> packed;
    for (int p = 0; p < patternCount; ++p) {
      if (!used[p]) continue;
      patternPointers[p] = std::uint16_t(parapointer(out.Size(), kMaxParapointer16));
      packed.clear();
      PackPattern(song->Patterns[p], s3m, packed);
      // Each packed pattern is preceded by its byte count in two bytes.
      const std::uint16_t length = std::uint16_t(packed.size());
      out.Append(&length, 2);
      out.AppendBytes(packed);
      out.Pad(0);
    }
  }

  for (int i = 0; i < instrumentCount; ++i) {
    TSongInstrument& ins = song->Instruments[i];
    if (ins.Type == kInstrumentSample) {
      // Sample data and code chunks take 24-bit parapointers, kept in the header's segment field;
      // the header already on file holds the old value until the rewrite below.
      SetSampleSegment(ins.SampleSegment, std::uint32_t(parapointer(out.Size(), kMaxParapointer24)));
      AppendSampleData(out, ins, ownForm);
      out.Pad(kSampleDataFill);
    } else if (ins.Type == kInstrumentCode || ins.Type == kInstrumentCodeSample) {
      SetSampleSegment(ins.SampleSegment, std::uint32_t(parapointer(out.Size(), kMaxParapointer24)));
      // A byte offset, not a paragraph number.
      ins.CodeChunkOffset = std::uint32_t(out.Size());
      AppendCodeChunk(out, ins.CodeData, stripped, withCode);
      out.Pad(kSampleDataFill);
    }
  }

  out.WriteAt(tableOffset, instrumentPointers, std::size_t(instrumentCount) * 2);
  out.WriteAt(tableOffset + std::size_t(instrumentCount) * 2, patternPointers, patternPointerCount * 2);
  for (int i = 0; i < instrumentCount; ++i) {
    if (instrumentPointers[i] == 0) continue;
    AppendInstrumentHeader(out, std::size_t(instrumentPointers[i]) * kModuleParagraph, song->Instruments[i], stripped);
  }

  if (ownForm) {
    h.ExtensionOffset = std::uint32_t(out.Size());
    image.ExtensionOffset = h.ExtensionOffset;
    // Shared code is not stored in the stripped form.
    if (!stripped) AppendExtensionChunk(out, kChunkIdSharedCode, song->SharedCode, stripped, withCode);
    AppendExtensionChunk(out, kChunkIdGlobalCode, song->GlobalCode, stripped, withCode);
    const TModuleExtensionChunkHeader done{{'D', 'O', 'N', 'E'}, 0};
    out.Append(&done, sizeof done);
    // The header is rewritten so it carries the extension offset, known only now.
    out.WriteAt(0, &image, sizeof image);
  }
  // A block beyond its parapointer's reach leaves an empty vector and false.
  if (!fits) data.clear();
  return fits;
}

}  // namespace morvandelisk
