/*
 * Carries out the instrument panel's commands on the song held in TFormMainState, and works out
 * from an instrument record what the panel shows (DescribeInstrumentPanel). Each change to song
 * data happens under state.EngineLock. The creators allocate before taking the lock, and the
 * sample tools build a staged copy of the record outside it, which Install swaps in during one
 * short hold before freeing what the old record owned. Commands that change sample data call
 * view_.DetachWaveEditor first and RepaintWaveEditor and RefreshInstrumentPanel after. Refusals
 * and questions go through dialogs_.
 */
#include "app/core/InstrumentCommands.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "app/core/InstrumentWAV.h"
#include "app/core/NameText.h"
#include "app/core/SongFiles.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/ModuleReader.h"
#include "engine/Processor.h"
#include "engine/SamplePreparation.h"
#include "platform/SafeFileWriter.h"

namespace morvandelisk {

namespace {

// Bits of TSongInstrument::Flags. For type 8, kFlagLoop doubles as "volume is velocity".
// kFlagNoFadeOut set means click removal is off.
constexpr std::uint8_t kFlagLoop = 1, kFlagStereo = 2, kFlag16Bit = 4, kFlagRamping = 16, kFlagNoFadeOut = 128;
// A new sample's first block: AllocateFrames gets 8192 / 8 = 1024 frames, a frame being two floats
// of 4 bytes (Normalize copies Length * 8 bytes).
constexpr std::size_t kNewSampleBlockBytes = 8192;

// Types 1 and 9 carry sample frames; type 8 carries only code, and type 0 is what deletion leaves.
bool IsSampleKind(std::uint8_t type) { return type == 1 || type == 9; }
bool HasSample(const TSongInstrument& i) { return IsSampleKind(i.Type) && i.SampleData != nullptr; }
// Only type 1 takes the range edits, Normalize and Resample; a type 9 record is left alone by
// them.
bool IsPlainSample(const TSongInstrument& i) { return i.Type == 1 && i.SampleData != nullptr; }

// Stops at the first zero byte or at `size`, then drops trailing bytes below 33. Example: "Bass
// \0xy" with size 10 gives "Bass". The unsigned cast keeps bytes of 128 and above, which as signed
// char would test below 33.
std::string TrimmedBytes(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != 0) ++length;
  while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 33) --length;
  return std::string(text, length);
}

// The same trailing trim on typed text, so SetName compares what the field would show.
QString TrimmedText(QString text) {
  while (!text.isEmpty() && text.back().unicode() < 33) text.chop(1);
  return text;
}

// Asks for at least one frame, so a zero length still yields a block that is not null. A null
// result becomes std::bad_alloc for the callers' handlers.
float* AllocateFrames(std::uint64_t frames) {
  float* block = AllocateSampleFrames(std::size_t(std::max<std::uint64_t>(frames, 1)));
  if (!block) throw std::bad_alloc();
  return block;
}

// `frames` holds interleaved stereo floats, so size / 2 frames. An empty vector gives a one-frame
// block with nothing copied.
float* CopyToBlock(const TStereoFrames& frames) {
  float* block = AllocateFrames(frames.size() / 2);
  if (!frames.empty()) std::memcpy(block, frames.data(), frames.size() * sizeof(float));
  return block;
}

// The source buffer's capacity is NextPowerOfTwo(length) and is zero-filled by calloc. On calloc
// failure the module itself is freed before throwing, so nothing leaks.
TCodeData* NewModule(std::int32_t isInstrument, const char* text, std::int32_t length) {
  TCodeData* module = CreateCodeModule(isInstrument, nullptr, 0);
  if (!module) throw std::bad_alloc();
  const std::uint32_t capacity = NextPowerOfTwo(std::uint32_t(length));
  module->SourceText = static_cast<char*>(std::calloc(1, capacity));
  if (!module->SourceText) {
    std::free(module);
    throw std::bad_alloc();
  }
  std::memcpy(module->SourceText, text, std::size_t(length));
  module->SourceCapacity = std::int32_t(capacity);
  module->SourceLength = length;
  return module;
}

// Shown by Paste and Resample when the result would pass kMaxModuleSampleFrames; both refuse
// before touching the record.
const QString kTooLong = QStringLiteral("The sample would be longer than 16,777,216 frames; nothing was changed.");

}  // namespace

// ---------------------------------------------------------------------------
// The refresh decision

QString InstrumentNameText(const TSongInstrument& instrument, bool ownFormat) {
  const std::string bytes = TrimmedBytes(instrument.Name, sizeof instrument.Name);
  return NameBytesText(bytes.data(), bytes.size(), ownFormat);
}

QString InstrumentFileNameText(const TSongInstrument& instrument, bool ownFormat) {
  const std::string bytes = TrimmedBytes(instrument.FileName, sizeof instrument.FileName);
  return NameBytesText(bytes.data(), bytes.size(), ownFormat);
}

// The row number is 1-based with two digits: index 9 gives "10. " and then the name. An index
// outside the instruments gives only the number.
QString InstrumentListRowText(const TSongEngine& song, int index) {
  QString row = QString::asprintf("%02d", index + 1) + QStringLiteral(". ");
  if (index >= 0 && index < kInstrumentCount) row += InstrumentNameText(song.Instruments[index], song.OwnFormat != 0);
  return row;
}

// Bytes as stored, by pack, computed in 64 bits so Length * channels * 2 cannot wrap. Pack 0,
// stereo, 16 bit, Length 1000 gives 4000. Pack 1 or 5 stores half a byte per value rounded up:
// mono Length 1001 gives 501. Pack 4 ignores the stereo bit.
std::int64_t StoredSampleSize(const TSongInstrument& i) {
  const std::int64_t channels = (i.Flags & kFlagStereo) ? 2 : 1;
  const std::int64_t length = i.Length;
  switch (i.Pack) {
    case 0:
    case 7: return length * channels * ((i.Flags & kFlag16Bit) ? 2 : 1);
    case 1:
    case 5: return (length * channels + 1) / 2;
    case 4: return (length + 1) / 2;
    case 6: return i.ExtraDataSize;
    default: return 0;
  }
}

// `current` is 1-based. The sample part runs for types 1 and 9 and the code part for types 8 and
// 9, so type 9 passes through both and the code part overrides the size. If neither applies, as
// for type 0 or a missing block, the display fields fall back to "no known type" while the Valid
// header fields stay.
TInstrumentPanelContent DescribeInstrumentPanel(const TSongEngine& song, std::int32_t current) {
  TInstrumentPanelContent c;
  if (current < 1 || current > kInstrumentCount) {
    c.MainHolderCaption = c.SynthHolderCaption = QString::fromUtf8(kNoKnownInstrumentType);
    return c;
  }
  const TSongInstrument& i = song.Instruments[current - 1];
  c.Valid = true;
  c.Name = InstrumentNameText(i, song.OwnFormat != 0);
  c.FileName = InstrumentFileNameText(i, song.OwnFormat != 0);
  c.C4Speed = i.C4Speed;
  c.Volume = i.Volume;
  std::int64_t size = 0;
  bool shown = false;
  const bool own = song.OwnFormat != 0;
  if (IsSampleKind(i.Type) && i.SampleData != nullptr) {
    shown = true;
    c.Kind = i.Type == 9 ? TInstrumentPanelKind::CodeSample : TInstrumentPanelKind::Sample;
    c.RampingEnabled = own;
    c.RampingChecked = i.Flags & kFlagRamping;
    const bool stereo = i.Flags & kFlagStereo, wide = i.Flags & kFlag16Bit;
    const QString channels = stereo ? QStringLiteral("Stereo") : QStringLiteral("Mono");
    const QString bits = wide ? QStringLiteral("16 bit") : QStringLiteral("8 bit");
    // An unknown pack leaves the three format labels empty.
    switch (i.Pack) {
      case 0: c.Format1 = QStringLiteral("Uncompressed PCM"), c.Format2 = channels, c.Format3 = bits; break;
      case 1: c.Format1 = QStringLiteral("ADPCM"), c.Format2 = channels, c.Format3 = bits; break;
      case 4: c.Format1 = QStringLiteral("DPCM4"), c.Format2 = QStringLiteral("Mono"), c.Format3 = "8 bit"; break;
      case 5: c.Format1 = QStringLiteral("IMA ADPCM"), c.Format2 = channels, c.Format3 = "4 bit"; break;
      case 6: c.Format1 = QStringLiteral("WRS"), c.Format2 = channels, c.Format3 = "32 bit"; break;
      case 7: c.Format1 = QStringLiteral("Uncompressed delta PCM"), c.Format2 = channels, c.Format3 = bits; break;
      default: break;
    }
    size = StoredSampleSize(i);
    c.SampleShown = true;
    c.Loop = i.Flags & kFlagLoop;
    c.LoopStart = i.LoopStart;
    c.LoopEnd = i.LoopEnd;
    c.Length = i.Length;
    c.CrossfadeStart = i.CrossfadeStart;
    c.CrossfadeType = i.CrossfadeType;
    c.Stereo = stereo;
    // For type 1 the synth holder shows the sampler caption and the code editor hides. Type 9
    // leaves these to the code part below.
    if (i.Type != 9) {
      c.SynthHolderCaption = QString::fromUtf8(kSamplerInstrumentCaption);
      c.MiddleSynthCodeShown = false;
    }
  }
  if ((i.Type == 8 || i.Type == 9) && i.CodeData != nullptr) {
    shown = true;
    if (i.Type == 8) c.Kind = TInstrumentPanelKind::Code;
    // Source bytes plus image bytes; for type 9 this replaces the stored sample size found above.
    size = std::int64_t(i.CodeData->SourceLength) + i.CodeData->ImageSize;
    c.RampingEnabled = own;
    c.RampingChecked = i.Flags & kFlagRamping;
    c.SynthHolderCaption.clear();
    c.MiddleSynthCodeShown = true;
    if (i.Type == 8) {
      // Shown checked when the no-fade-out bit is clear, the inverse that SetOption stores.
      c.ClickRemoval = !(i.Flags & kFlagNoFadeOut);
      c.VolumeIsVelocity = i.Flags & kFlagLoop;
      c.SynthShown = true;
      c.MainHolderCaption = QString::fromUtf8(kSynthInstrumentCaption);
      // A code instrument hides the sample panel, and with it the Convert group set below.
      c.SampleShown = false;
    }
    c.CodeTextSet = true;
    // With SourceLength 5 the editor gets the first 4 bytes; a length of 0 or 1 leaves the text
    // empty but still set.
    if (i.CodeData->SourceLength >= 2 && i.CodeData->SourceText)
      c.CodeText.assign(i.CodeData->SourceText, std::size_t(i.CodeData->SourceLength - 1));
  } else {
    c.CodeTextSet = true;  // a valid instrument without code empties the editor
  }
  if (shown) {
    c.SizeLabel = QString::number(size) + QStringLiteral(" bytes");
  } else {
    c.Kind = TInstrumentPanelKind::None;
    c.RampingEnabled = c.RampingChecked = false;
    c.SampleShown = c.SynthShown = c.MiddleSynthCodeShown = false;
    c.MainHolderCaption = c.SynthHolderCaption = QString::fromUtf8(kNoKnownInstrumentType);
    c.SizeLabel.clear();
    c.Format1.clear(), c.Format2.clear(), c.Format3.clear();
  }
  // The Convert group follows the sample panel, which is why type 8 and "no known type" hide it.
  c.ConvertShown = c.SampleShown;
  c.OwnFormatConversionsEnabled = c.ConvertShown && own;
  return c;
}

// ---------------------------------------------------------------------------
// Creation and deletion

TSongInstrument* TInstrumentCommands::Current() const {
  // No song means no instrument; otherwise the slot comes from SongInstrument for
  // CurrentInstrument.
  if (!state_.Song) return nullptr;
  return SongInstrument(state_.Song.get(), state_.CurrentInstrument);
}

namespace {

// The header fields the three creators write (name and file name stay).
void ApplyCreatorDefaults(TSongInstrument& i, std::uint8_t type) {
  // Only the header fields change. The SampleData, CodeData and ExtraData pointers are left for
  // the caller to free or replace.
  i.Type = type;
  i.Pack = 0;
  // A type 9 record starts as stereo 16 bit at 44100; the others start with no flags at 8363.
  i.Flags = type == 9 ? (kFlagStereo | kFlag16Bit) : 0;
  i.C4Speed = type == 9 ? 44100 : 8363;
  i.Length = i.LoopStart = i.LoopEnd = 0;
  i.Volume = 64;
  i.CrossfadeType = 0;
  i.CrossfadeStart = 0;
  i.ExtraDataSize = 0;
}

void CreateInstrument(TFormMainState& state, TSongInstrument* i, std::uint8_t type) {
  // A null slot does nothing. Type 1 gets a block, type 8 a code module, and type 9 both.
  if (!i) return;
  // Allocated before the lock, so a failure leaves the slot as it was.
  float* block = nullptr;
  TCodeData* module = nullptr;
  try {
    if (type != 8) block = AllocateFrames(kNewSampleBlockBytes / 8);
    if (type == 8) module = NewModule(kTrue, kDefaultInstrumentCode, kDefaultInstrumentCodeLength);
    if (type == 9) module = NewModule(kFalse, kDefaultCodeSample, kDefaultCodeSampleLength);
  } catch (...) {
    FreeSampleFrames(block);
    // A half-built pair is undone: the block is freed and the module released through
    // UnlinkCodeModule, the same call LoadInstrumentWAV uses to drop a record's module. The
    // exception then reaches the caller.
    if (module) UnlinkCodeModule(state.Song.get(), module);
    throw;
  }
  // The free, defaults and install all happen in one hold, so the mixer never sees a record with
  // freed pointers.
  std::lock_guard lock(state.EngineLock);
  TSongEngine* song = state.Song.get();
  FreeInstrument(song, i);
  ApplyCreatorDefaults(*i, type);
  FreeInstrumentSampleData(song, i);
  i->SampleData = block;
  i->CodeData = module;
  // The prepared copy is built for the sample kinds; type 8 has no frames to prepare.
  if (type != 8) PrepareSample(song, i);
  song->Modified = kTrue;
}

}  // namespace

void TInstrumentCommands::CreateSampleInstrument() {
  // Detached before the frames are freed, so the editor holds no pointer into them. These three
  // creators do not stop playback; the buttons and Clear do that first.
  view_.DetachWaveEditor();
  CreateInstrument(state_, Current(), 1);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::CreateCodeInstrument() {
  view_.DetachWaveEditor();
  CreateInstrument(state_, Current(), 8);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::CreateCodeSampleInstrument() {
  view_.DetachWaveEditor();
  CreateInstrument(state_, Current(), 9);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::ButtonInstrumentCreateSampleClick() {
  view_.StopPlayback();
  CreateSampleInstrument();
}

void TInstrumentCommands::ButtonInstrumentCreateSynthClick() {
  // CreateSynth and CreateSynthSample only work in the own format; a song in another format leaves
  // the button with no effect.
  if (!state_.Song->OwnFormat) return;  // S3M holds no code instruments
  view_.StopPlayback();
  CreateCodeInstrument();
}

void TInstrumentCommands::ButtonInstrumentCreateSynthSampleClick() {
  if (!state_.Song->OwnFormat) return;
  view_.StopPlayback();
  CreateCodeSampleInstrument();
}

void TInstrumentCommands::ButtonInstrumentDeleteClick() {
  if (!Current()) return;
  view_.StopPlayback();
  // Answering No leaves the slot untouched.
  if (!dialogs_.Ask(QString::fromUtf8(kDeleteInstrumentQuestion), TDefaultAnswer::No)) return;
  view_.StopPlayback();
  view_.DetachWaveEditor();
  // Deleting recreates an empty sample instrument and then marks it type 0, so the slot keeps a
  // valid block while every type check treats it as empty.
  CreateSampleInstrument();
  {
    std::lock_guard lock(state_.EngineLock);
    Current()->Type = 0;
  }
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

namespace {

// One short hold of the engine lock: the field's new value, the mixer's
// prepared copy where the field shapes it, Modified.
template <class Change>
bool StoreField(TFormMainState& state, TSongInstrument* i, bool prepare, Change&& change) {
  // Always returns true, so each setter can return its result as "the song changed".
  std::lock_guard lock(state.EngineLock);
  change(*i);
  if (prepare) PrepareSample(state.Song.get(), i);
  state.Song->Modified = kTrue;
  return true;
}

}  // namespace

bool TInstrumentCommands::SetOption(TInstrumentOption option, bool checked) {
  TSongInstrument* i = Current();
  // The options exist only in the own format; any other song refuses every option.
  if (!i || state_.Song->OwnFormat == 0) return false;
  std::uint8_t bit = 0;
  bool set = checked;
  switch (option) {
    case TInstrumentOption::VolumeRampingNoteStart:
      if (i->Type != 1 && i->Type != 8 && i->Type != 9) return false;
      bit = kFlagRamping;
      break;
    case TInstrumentOption::ClickRemovalFadeOut:
      if (i->Type != 8) return false;
      bit = kFlagNoFadeOut;
      // Example: checking click removal (checked true) clears kFlagNoFadeOut.
      set = !checked;  // checked when the bit is clear
      break;
    case TInstrumentOption::VolumeIsVelocity:
      if (i->Type != 8) return false;
      bit = kFlagLoop;
      break;
  }
  // An unchanged bit returns false before the lock, so the song is not marked Modified.
  if (bool(i->Flags & bit) == set) return false;
  // Option bits are stored without rebuilding the prepared copy.
  return StoreField(state_, i, /*prepare=*/false,
                    [&](TSongInstrument& x) { x.Flags = set ? (x.Flags | bit) : (x.Flags & ~bit); });
}

// ---------------------------------------------------------------------------
// Header and loop edits

bool TInstrumentCommands::SetName(const QString& text) {
  TSongInstrument* i = Current();
  // The typed text is trimmed before comparing, so adding trailing spaces counts as no change.
  if (!i || TrimmedText(text) == InstrumentNameText(*i, state_.Song->OwnFormat != 0)) return false;
  // The name is capped at one byte short of its array, and the memset below clears the old tail,
  // so the name always keeps a final zero byte.
  const QByteArray stored = Utf8Within(text, kInstrumentNameTypedLength);
  {
    std::lock_guard lock(state_.EngineLock);
    std::memset(i->Name, 0, sizeof i->Name);
    std::memcpy(i->Name, stored.data(), stored.size());
    state_.Song->Modified = kTrue;
  }
  view_.RepaintInstrumentList();
  return true;
}

bool TInstrumentCommands::SetFileName(const QString& text) {
  TSongInstrument* i = Current();
  // Unlike the name, the file name compares untrimmed, and the stored value may fill all its bytes
  // with no zero.
  if (!i || text == InstrumentFileNameText(*i, state_.Song->OwnFormat != 0)) return false;
  const QByteArray stored = Utf8Within(text, kInstrumentFileNameTypedLength);
  {
    std::lock_guard lock(state_.EngineLock);
    std::memset(i->FileName, 0, sizeof i->FileName);
    std::memcpy(i->FileName, stored.data(), stored.size());
    state_.Song->Modified = kTrue;
  }
  view_.RepaintInstrumentList();
  return true;
}

bool TInstrumentCommands::SetC4Speed(std::int64_t value) {
  TSongInstrument* i = Current();
  if (!i || (i->Type != 0 && i->Type != 1 && i->Type != 8 && i->Type != 9)) return false;
  // The range 0..INT32_MAX fits the unsigned field, and an equal value is no change.
  if (value < 0 || value > INT32_MAX || std::uint32_t(value) == i->C4Speed) return false;
  return StoreField(state_, i, /*prepare=*/false, [&](TSongInstrument& x) { x.C4Speed = std::uint32_t(value); });
}

bool TInstrumentCommands::SetVolume(std::int32_t value) {
  TSongInstrument* i = Current();
  if (!i || (i->Type != 0 && i->Type != 1 && i->Type != 8 && i->Type != 9)) return false;
  // The volume field is one byte, so 0..255; the value is not capped to 64.
  if (value < 0 || value > 255 || std::uint8_t(value) == i->Volume) return false;
  return StoreField(state_, i, /*prepare=*/false, [&](TSongInstrument& x) { x.Volume = std::uint8_t(value); });
}

namespace {

// A loop field from a control: the control's range is 0..2^31 - 1.
bool LoopValue(std::int64_t value, std::uint32_t& out) {
  // A negative value or one above INT32_MAX is refused, never clamped.
  if (value < 0 || value > INT32_MAX) return false;
  out = std::uint32_t(value);
  return true;
}

}  // namespace

bool TInstrumentCommands::SetLoop(bool on) {
  TSongInstrument* i = Current();
  if (!i || !HasSample(*i) || bool(i->Flags & kFlagLoop) == on) return false;
  // The loop flag, loop points and cross-fade type shape the prepared copy, so each of these
  // rebuilds it.
  return StoreField(state_, i, /*prepare=*/true,
                    [&](TSongInstrument& x) { x.Flags = on ? (x.Flags | kFlagLoop) : (x.Flags & ~kFlagLoop); });
}

bool TInstrumentCommands::SetLoopStart(std::int64_t value) {
  TSongInstrument* i = Current();
  std::uint32_t v;
  if (!i || !HasSample(*i) || !LoopValue(value, v) || v == i->LoopStart) return false;
  return StoreField(state_, i, /*prepare=*/true, [&](TSongInstrument& x) { x.LoopStart = v; });
}

bool TInstrumentCommands::SetLoopEnd(std::int64_t value) {
  TSongInstrument* i = Current();
  std::uint32_t v;
  if (!i || !HasSample(*i) || !LoopValue(value, v) || v == i->LoopEnd) return false;
  return StoreField(state_, i, /*prepare=*/true, [&](TSongInstrument& x) { x.LoopEnd = v; });
}

bool TInstrumentCommands::SetCrossfadeType(std::int32_t index) {
  TSongInstrument* i = Current();
  if (!i || !HasSample(*i) || index < 0 || index > 2 || std::uint8_t(index) == i->CrossfadeType) return false;
  return StoreField(state_, i, /*prepare=*/true, [&](TSongInstrument& x) { x.CrossfadeType = std::uint8_t(index); });
}

bool TInstrumentCommands::SetCrossfadeStart(std::int64_t value) {
  TSongInstrument* i = Current();
  std::uint32_t v;
  if (!i || !HasSample(*i) || !LoopValue(value, v) || v == i->CrossfadeStart) return false;
  // Stores the value on each step without rebuilding the prepared copy; CommitCrossfadeStart
  // rebuilds it once the edit is left.
  return StoreField(state_, i, /*prepare=*/false, [&](TSongInstrument& x) { x.CrossfadeStart = v; });
}

void TInstrumentCommands::CommitCrossfadeStart(std::int64_t value) {
  TSongInstrument* i = Current();
  std::uint32_t v;
  // There is no equality check, so committing always rebuilds. The song's Modified flag is left
  // alone, since SetCrossfadeStart already set it.
  if (!i || !HasSample(*i) || !LoopValue(value, v)) return;
  std::lock_guard lock(state_.EngineLock);
  i->CrossfadeStart = v;
  PrepareSample(state_.Song.get(), i);
}

// ---------------------------------------------------------------------------
// The sample tools

namespace {

// Puts a record built outside the lock in place: its prepared copies are
// built first (PrepareSample works on the record alone), so the hold is a
// copy of the record and nothing else. What the old record owned and the new
// one does not is freed after the lock.
void Install(TFormMainState& state, TSongInstrument* target, TSongInstrument staged) {
  // `staged` is a copy. Its prepared pointers still name the target's buffers, so they are cleared
  // before PrepareSample builds new ones and the old buffer is freed below.
  staged.PreparedLeft = staged.PreparedRight = nullptr;
  PrepareSample(state.Song.get(), &staged);
  float* oldData = target->SampleData;
  float* oldPrepared = target->PreparedLeft;
  {
    std::lock_guard lock(state.EngineLock);
    *target = staged;
    state.Song->Modified = kTrue;
  }
  // FixLoops installs the same block; freeing it then would leave the new record pointing at freed
  // frames.
  if (oldData != staged.SampleData) FreeSampleFrames(oldData);
  std::free(oldPrepared);
}

}  // namespace

void TInstrumentCommands::Refused(const QString& text) { dialogs_.Error(text); }

void TInstrumentCommands::Clear() {
  // Clear works whatever the type: the slot becomes a fresh sample instrument.
  if (!Current()) return;
  view_.StopPlayback();
  CreateSampleInstrument();
}

void TInstrumentCommands::Copy(const TWaveSelection& selection) {
  TSongInstrument* i = Current();
  if (!i || !HasSample(*i) || !selection.IsRange()) return;
  // Both ends are clamped: End to 0..Length and Start to 0..end. Example: Start -5, End 2000,
  // Length 1000 gives frames 0..1000, so 2000 floats in the clipboard.
  const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t(std::max(selection.End, 0)), i->Length);
  const std::uint32_t start = std::min<std::uint32_t>(std::uint32_t(std::max(selection.Start, 0)), end);
  state_.SampleClipboard.assign(i->SampleData + 2 * std::size_t(start), i->SampleData + 2 * std::size_t(end));
}

void TInstrumentCommands::Cut(const TWaveSelection& selection) {
  TSongInstrument* i = Current();
  if (!i) return;
  // Only a plain sample is copied; DeleteRange still runs and, for any other kind, only marks the
  // song Modified.
  if (IsPlainSample(*i)) Copy(selection);
  DeleteRange(selection);
}

void TInstrumentCommands::DeleteRange(const TWaveSelection& selection) {
  TSongInstrument* i = Current();
  if (!i) return;
  view_.StopPlayback();
  view_.DetachWaveEditor();
  if (IsPlainSample(*i)) {
    TSongInstrument staged = *i;
    // Without a range the same data is reinstalled, which rebuilds the prepared copy and marks
    // Modified. Example: Length 1000 with 100..300 removed gives n 200 and Length 800.
    if (selection.IsRange()) {
      const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t(std::max(selection.End, 0)), i->Length);
      const std::uint32_t start = std::min<std::uint32_t>(std::uint32_t(std::max(selection.Start, 0)), end);
      const std::uint32_t n = end - start;
      staged.SampleData = CopyToBlock(RemoveFrames(i->SampleData, i->Length, start, end));
      staged.Length = i->Length - n;
      staged.LoopStart = LoopPointAfterRemove(i->LoopStart, start, n);
      staged.LoopEnd = LoopPointAfterRemove(i->LoopEnd, start, n);
    }
    Install(state_, i, staged);
  } else {
    std::lock_guard lock(state_.EngineLock);
    state_.Song->Modified = kTrue;
  }
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::Paste(TWaveSelection& selection) {
  TSongInstrument* i = Current();
  if (!i) return;
  view_.StopPlayback();
  const std::uint64_t c = state_.SampleClipboard.size() / 2;
  const std::uint64_t length = IsPlainSample(*i) ? i->Length : 0;
  // The sum is taken in 64 bits so it cannot wrap. Nothing is detached or changed before this
  // check.
  if (length + c > kMaxModuleSampleFrames) {
    Refused(kTooLong);
    return;
  }
  view_.DetachWaveEditor();
  if (IsPlainSample(*i)) {
    // A range, or no selection at all, becomes a cursor at the last frame. Length 1000 gives 999;
    // an empty sample gives 0.
    if (!selection.IsCursor()) {
      // The last frame; an empty sample has none, so its start.
      const std::int32_t last = std::int32_t(std::max<std::uint32_t>(i->Length, 1) - 1);
      selection = {true, true, last, last};
    }
    const std::uint32_t p = std::min<std::uint32_t>(std::uint32_t(std::max(selection.Start, 0)), i->Length);
    TSongInstrument staged = *i;
    staged.SampleData = CopyToBlock(InsertFrames(i->SampleData, i->Length, p, state_.SampleClipboard));
    staged.Length = i->Length + std::uint32_t(c);
    staged.LoopStart = LoopPointAfterInsert(i->LoopStart, p, std::uint32_t(c));
    staged.LoopEnd = LoopPointAfterInsert(i->LoopEnd, p, std::uint32_t(c));
    Install(state_, i, staged);
  } else {
    // For a slot that is not a plain sample, the block is copied before CreateInstrument. That
    // call's 1024-frame block is then replaced, and Install frees it because the pointers differ.
    // An empty clipboard gives Length 0 on a one-frame block.
    float* block = CopyToBlock(state_.SampleClipboard);
    CreateInstrument(state_, i, 1);
    TSongInstrument staged = *i;
    staged.SampleData = block;
    staged.Length = std::uint32_t(c);
    Install(state_, i, staged);
    selection = {true, true, 0, 0};
  }
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::Normalize() {
  TSongInstrument* i = Current();
  if (!i) return;
  view_.DetachWaveEditor();
  if (IsPlainSample(*i)) {
    TSongInstrument staged = *i;
    // A new block, so the old one stays valid for the mixer until the swap. Length 0 copies
    // nothing and normalizes no values.
    staged.SampleData = AllocateFrames(i->Length);
    std::memcpy(staged.SampleData, i->SampleData, std::size_t(i->Length) * 8);
    NormalizeValues(staged.SampleData, 2 * std::uint64_t(i->Length));
    Install(state_, i, staged);
  } else {
    std::lock_guard lock(state_.EngineLock);
    state_.Song->Modified = kTrue;
  }
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::FixLoops() {
  TSongInstrument* i = Current();
  if (!i || !HasSample(*i)) return;
  view_.DetachWaveEditor();
  TSongInstrument staged = *i;
  // Only a looped sample with frames is searched, on a mono mix. If FixLoopPoints fails the points
  // stay as they were, but Install still runs and marks the song Modified.
  if ((i->Flags & kFlagLoop) && i->Length > 0) {
    const std::vector<float> mono = MonoMix(i->SampleData, i->Length);
    std::uint32_t start, end;
    if (FixLoopPoints(mono.data(), i->Length, i->LoopStart, i->LoopEnd, start, end)) {
      staged.LoopStart = start;
      staged.LoopEnd = end;
    }
  }
  Install(state_, i, staged);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

void TInstrumentCommands::Resample(std::uint32_t targetRate) {
  TSongInstrument* i = Current();
  // Returns early, before the question, for anything not a plain sample or an unchanged rate.
  if (!i || !IsPlainSample(*i) || targetRate == i->C4Speed) return;
  // Nothing to resample from, and no rate to divide by.
  if (i->Length == 0 || i->C4Speed == 0 || targetRate == 0) return;
  view_.StopPlayback();
  if (!dialogs_.Ask(QString::fromUtf8(kResampleQuestion), TDefaultAnswer::No)) return;
  const std::uint32_t from = i->C4Speed;
  const std::uint64_t frames = ScaleFrames(i->Length, from, targetRate);
  // A result of zero frames leaves the sample unchanged, without a message.
  if (frames == 0) return;
  if (frames > kMaxModuleSampleFrames) {
    Refused(kTooLong);
    return;
  }
  view_.DetachWaveEditor();
  TSongInstrument staged = *i;
  staged.SampleData = AllocateFrames(frames);
  ResampleStereo(i->SampleData, i->Length, from, targetRate, staged.SampleData, std::uint32_t(frames));
  // Loop and cross-fade points are scaled the same way as the length and capped to the 32-bit
  // field.
  auto scale = [&](std::uint32_t v) {
    return std::uint32_t(std::min<std::uint64_t>(ScaleFrames(v, from, targetRate), UINT32_MAX));
  };
  staged.CrossfadeStart = scale(i->CrossfadeStart);
  staged.LoopStart = scale(i->LoopStart);
  staged.LoopEnd = scale(i->LoopEnd);
  staged.Length = std::uint32_t(frames);
  staged.C4Speed = targetRate;
  Install(state_, i, staged);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
}

// ---------------------------------------------------------------------------
// WAV import and export

TFileDialogSpec TInstrumentCommands::SampleDialogSpec(const QString& title) {
  TFileDialogSpec spec;
  spec.Title = title;
  spec.DefaultExtension = QStringLiteral(".wav");
  spec.Filters = {QStringLiteral("RIFF WAVE files (*.wav)"), QStringLiteral("All files (*.*)")};
  spec.FilterIndex = 1;
  return spec;
}

bool TInstrumentCommands::LoadInstrumentWAV(TYelkStream& stream, const QString& fileName) {
  TSongInstrument* i = Current();
  if (!i) return false;
  TInstrumentWAVData data;
  std::string reason;
  // A read failure leaves the slot as it was and names the reader's reason.
  if (!ReadInstrumentWAV(stream, data, reason)) {
    Refused(QStringLiteral("Cannot load \"%1\": %2.").arg(fileName, QString::fromStdString(reason)));
    return false;
  }
  view_.DetachWaveEditor();
  // The new record: the creator's defaults, then the file's fields; only the
  // name and the file name stay.
  TSongInstrument staged = *i;
  // The creator's defaults make the record a type 1 sample. The flags are then rebuilt, so the
  // 16-bit bit is always set, with stereo and loop following the file.
  ApplyCreatorDefaults(staged, 1);
  staged.Flags = kFlag16Bit | (data.Channels == 2 ? kFlagStereo : 0) | (data.Loop ? kFlagLoop : 0);
  staged.C4Speed = data.SampleRate;
  staged.Length = data.Length;
  staged.LoopStart = data.LoopStart;
  staged.LoopEnd = data.LoopEnd;
  staged.SampleData = CopyToBlock(data.Frames);
  // The new record owns no extra data and no code; the old ones are kept aside and released below.
  staged.ExtraData = nullptr;
  staged.CodeData = nullptr;
  // Releases the reader's frames, now copied into the block, before the prepared copy is built.
  data.Frames = {};
  staged.PreparedLeft = staged.PreparedRight = nullptr;
  PrepareSample(state_.Song.get(), &staged);
  float* oldData = i->SampleData;
  float* oldPrepared = i->PreparedLeft;
  std::uint8_t* oldExtra = i->ExtraData;
  TCodeData* oldCode = i->CodeData;
  {
    std::lock_guard lock(state_.EngineLock);
    *i = staged;
    // The old module is unlinked in the same hold as the swap, so the mixer never sees the record
    // pointing at it.
    UnlinkCodeModule(state_.Song.get(), oldCode);
    state_.Song->Modified = kTrue;
  }
  FreeSampleFrames(oldData);
  std::free(oldPrepared);
  std::free(oldExtra);
  view_.RepaintWaveEditor();
  view_.RefreshInstrumentPanel();
  return true;
}

bool TInstrumentCommands::LoadSampleFile(const QString& fileName) {
  view_.StopPlayback();
  bool loaded = false;
  // Failures to open or read, and std::bad_alloc from the load itself, become an error box and a
  // false result. std::bad_alloc is caught first because it is also a std::exception.
  try {
    TYelkFileStream file(fileName.toStdString(), TYelkFileStream::fmOpenRead);
    // The whole file in memory first: the reader then never waits on the disk.
    TYelkStream memory;
    // The stream copy reads the whole file before the position is rewound for the reader.
    memory.CopyFrom(file);
    memory.SetPosition(0);
    loaded = LoadInstrumentWAV(memory, fileName);
  } catch (const std::bad_alloc&) {
    Refused(QStringLiteral("Cannot load \"%1\": not enough memory.").arg(fileName));
  } catch (const std::exception& e) {
    Refused(QStringLiteral("Cannot load \"%1\": %2").arg(fileName, QString::fromUtf8(e.what())));
  }
  view_.RepaintWaveEditor();
  return loaded;
}

bool TInstrumentCommands::SaveInstrumentWAV(TYelkStream& stream) {
  TSongInstrument* i = Current();
  if (!i) return false;
  // The writer is given "Morvandelisk " followed by the version text. The result is false with no
  // instrument or when the writer refuses.
  return WriteInstrumentWAV(stream, *i, ("Morvandelisk " + VersionText()).toStdString());
}

bool TInstrumentCommands::SaveSampleFile(const QString& fileName) {
  view_.StopPlayback();
  TYelkStream memory;
  if (!SaveInstrumentWAV(memory)) {
    // Without a current instrument the save fails silently. Otherwise the writer's refusal is
    // reported as too long a sample.
    if (Current()) Refused(QStringLiteral("Cannot save \"%1\": the sample is too long for a WAV file.").arg(fileName));
    return false;
  }
  // Through a temporary file renamed over the old one: a failed write leaves
  // the old file as it was.
  std::string message, reason;
  // The file is written in one call from the in-memory stream.
  const bool ok = platform::WriteFileSafely(fileName.toStdString(), memory.Memory(), std::size_t(memory.GetSize()),
                                            message, &reason);
  if (!ok) Refused(QStringLiteral("Cannot save \"%1\": %2.").arg(fileName, QString::fromStdString(reason)));
  view_.RepaintWaveEditor();
  return ok;
}

// ---------------------------------------------------------------------------
// The note preview

void TInstrumentCommands::PreviewNote(std::uint8_t note, std::uint8_t instrument) {
  // A current instrument is needed, but the cell plays the `instrument` passed in. Only the cell
  // and the pending flag on channel 0 are set, under the lock.
  if (!Current()) return;
  std::lock_guard lock(state_.EngineLock);
  TPlaybackChannel& channel = state_.Song->Channels[0];
  channel.PreviewCell = TMorvandeliskPatternNote{note, instrument, 255, 0, 0};
  channel.PreviewPending = kTrue;
}

namespace {

constexpr std::uint16_t kVkBack = 8;

// Only digits and capital letters are note keys; any other key is left to the list.
bool IsNoteKey(std::uint16_t key) { return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'); }

}  // namespace

bool TInstrumentCommands::InstrumentListKeyDown(std::uint16_t key, std::int32_t octave,
                                                const TNoteKeyMapping& mapping) {
  // CurrentInstrument is cut to 8 bits for the cell.
  const auto instrument = std::uint8_t(state_.CurrentInstrument);
  if (key == kVkBack) {
    PreviewNote(253, instrument);
    return true;
  }
  // '1' is taken before the mapping and previews 254, the value the Stop button sends, so it never
  // reaches the note map.
  if (key == '1') {
    PreviewNote(254, instrument);
    return true;
  }
  if (!IsNoteKey(key)) return false;
  std::int32_t semitone = 0;
  // The mapping may change `octave` through its reference. Example: octave 4, semitone 0 gives
  // note 48, the Play button's note. A note key is consumed even when the mapping fails or the
  // result is out of range.
  if (mapping && mapping(std::uint8_t(key), semitone, octave) && octave >= 0 && octave <= 9 && semitone >= 0 &&
      semitone < 12)
    PreviewNote(std::uint8_t(octave * 12 + semitone), instrument);
  return true;
}

// Releases are consumed for exactly the keys that InstrumentListKeyDown consumes.
bool TInstrumentCommands::InstrumentListKeyUp(std::uint16_t key) { return key == kVkBack || IsNoteKey(key); }

}  // namespace morvandelisk
