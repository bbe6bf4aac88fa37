// The song record: one flat object that holds a whole song and the whole
// playback state of the engine, and the operations every other part of the
// program calls on it. This is the engine's one public header; replayer
// internals live in engine/ReplayerInternal.h.
//
// Layout rules:
// - Byte images that module files store (the 96-byte song header, the 80-byte
//   instrument header at the head of TSongInstrument, the 5-byte pattern cell)
//   are pinned by static_asserts on size and field offsets.
// - Booleans of the engine are 32-bit integers: -1 true, 0 false (readers
//   accept any nonzero value as true).
// - The record is trivially copyable and has no constructor, so
//   `new TSongEngine()` / std::make_unique<TSongEngine>() value-initialises it
//   to zeros, which is the state SongInit expects. It is about 6 MB: always
//   allocate it on the heap.
// - The values the user interface reads without the engine lock (Playing,
//   FollowSong, CurrentOrder, CurrentRow, Tick, ElapsedFrames) and the counters
//   the mixer workers share are TAtomicValue: same size and layout as the plain
//   integer, every read and write a whole atomic access.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace morvandelisk {

struct TCodeData;
struct TSongEngine;
struct TPlaybackChannel;
class TMorvandeliskJobThread;

inline constexpr std::int32_t kTrue = -1;
inline constexpr std::int32_t kFalse = 0;

// An integer that is always read and written as one atomic value (relaxed
// order: readers want a whole value, not ordering; the engine lock and the
// mixer's events order everything else). Assignment and conversion keep the
// engine code reading like plain field access.
template <typename T>
struct TAtomicValue {
  static_assert(std::is_integral_v<T>);
  alignas(sizeof(T)) T Raw;

  T Load() const noexcept { return std::atomic_ref<T>(const_cast<T&>(Raw)).load(std::memory_order_relaxed); }
  void Store(T value) noexcept { std::atomic_ref<T>(Raw).store(value, std::memory_order_relaxed); }
  // Read-modify-write for values that several threads change (worker counts,
  // the job counter); returns the new value.
  T AddFetch(T delta) noexcept { return std::atomic_ref<T>(Raw).fetch_add(delta, std::memory_order_acq_rel) + delta; }

  operator T() const noexcept { return Load(); }
  TAtomicValue& operator=(T value) noexcept {
    Store(value);
    return *this;
  }
  TAtomicValue& operator+=(T delta) noexcept {
    Store(Load() + delta);  // single writer: the engine under its lock
    return *this;
  }
  TAtomicValue& operator-=(T delta) noexcept { return *this += T(-delta); }
};
static_assert(sizeof(TAtomicValue<std::int32_t>) == 4);
static_assert(sizeof(TAtomicValue<std::int64_t>) == 8);
static_assert(std::is_trivially_copyable_v<TAtomicValue<std::int64_t>>);
static_assert(std::atomic_ref<std::int64_t>::is_always_lock_free);

// ---------------------------------------------------------------------------
// Song data

inline constexpr int kPatternCount = 256;
inline constexpr int kRowsPerPattern = 64;
inline constexpr int kSongChannels = 32;
inline constexpr int kChannelRecords = 64;  // 0..31 song channels, 32..63 background copies
inline constexpr int kOrderCount = 256;
inline constexpr int kInstrumentCount = 99;
inline constexpr int kHostValueSlots = 64;
inline constexpr int kRenderChunkFrames = 1024;
inline constexpr int kChannelDataAreaSize = 65536;
inline constexpr int kNoteRatioCount = 195;

// Pattern cell values.
inline constexpr std::uint8_t kNoteLast = 193;  // highest playable note
inline constexpr std::uint8_t kNoteOff = 253;
inline constexpr std::uint8_t kNoteCut = 254;
inline constexpr std::uint8_t kNoteNone = 255;
inline constexpr std::uint8_t kVolumeNone = 255;
inline constexpr std::uint8_t kVolumeMax = 64;
// Order-list entries: a pattern number, or one of these marks.
inline constexpr std::uint8_t kOrderSkip = 254;
inline constexpr std::uint8_t kOrderEnd = 255;
// The sequencer's CurrentPattern when there is no pattern to play.
inline constexpr std::int32_t kNoPattern = 255;

// Song header flag bits and version numbers the replayer looks at.
inline constexpr std::uint16_t kSongFlagAmigaLimits = 0x10;
inline constexpr std::uint16_t kSongFlagFastSlides = 0x40;
inline constexpr std::uint16_t kCreatedWithOldFastSlides = 0x1300;
inline constexpr std::uint16_t kCreatedWithOldFastChannelSlides = 0x1330;
// The version the module writer stores; SongInit uses it too, so that a new
// song plays the same before and after its first Save.
inline constexpr std::uint16_t kCreatedWithThisProgram = 0x7001;
// Header DefaultPan: ChannelPanning holds the channels' pans (a file stores
// them after the parapointers).
inline constexpr std::uint8_t kDefaultPanValid = 0xFC;
// Header MasterVolume bit 7: the song plays in stereo.
inline constexpr std::uint8_t kMasterVolumeStereo = 0x80;

// Effect commands 1..26 are the letters A..Z.
inline constexpr std::uint8_t EffectLetter(char letter) { return static_cast<std::uint8_t>(letter - 'A' + 1); }
inline constexpr std::uint8_t kEffectHostValueFirst = 0x80;
inline constexpr std::uint8_t kEffectHostValueLast = 0xE4;

// The 5-byte pattern cell.
struct TMorvandeliskPatternNote {
  std::uint8_t Note;        // 0..193; 253 off; 254 cut; 255 none (194..252 count as none)
  std::uint8_t Instrument;  // 1..99; 0 none
  std::uint8_t Volume;      // 0..64; 255 none
  std::uint8_t Effect;      // 0 none; 1..26 A..Z; 0x80..0xE4 host value slot
  std::uint8_t EffectParameter;
};
static_assert(sizeof(TMorvandeliskPatternNote) == 5);
static_assert(alignof(TMorvandeliskPatternNote) == 1);
static_assert(std::is_trivially_copyable_v<TMorvandeliskPatternNote>);

inline constexpr TMorvandeliskPatternNote kEmptyCell{kNoteNone, 0, kVolumeNone, 0, 0};

inline bool SameCell(const TMorvandeliskPatternNote& a, const TMorvandeliskPatternNote& b) {
  return a.Note == b.Note && a.Instrument == b.Instrument && a.Volume == b.Volume && a.Effect == b.Effect &&
         a.EffectParameter == b.EffectParameter;
}

// The S3M song header image, byte for byte as a module file stores it.
struct [[gnu::packed]] TSongHeader {
  char Title[28];
  std::uint8_t EndOfText;  // 0x1A, written by the module writer
  std::uint8_t FileType;   // 16
  std::uint8_t Reserved30[2];
  std::uint16_t OrderCount;
  std::uint16_t InstrumentCount;
  std::uint16_t PatternCount;
  std::uint16_t Flags;
  std::uint16_t CreatedWith;
  std::uint16_t SampleFormat;
  char Magic[4];  // "SCRM", "MVEM" or "MVSM"
  std::uint8_t GlobalVolume;
  std::uint8_t InitialSpeed;
  std::uint8_t InitialTempo;
  std::uint8_t MasterVolume;  // bit 7 stereo, bits 0..6 level
  std::uint8_t UltraClick;
  std::uint8_t DefaultPan;  // 0xFC: ChannelPanning is valid
  std::uint32_t ExtensionOffset;
  std::uint8_t RowsPerBeat;
  std::uint8_t RowsPerMeasure;
  std::uint8_t Reserved60[2];
  std::uint16_t Special;
  std::uint8_t ChannelSettings[32];  // bit 7 disabled, bits 0..4 channel type
};
static_assert(sizeof(TSongHeader) == 96);
static_assert(offsetof(TSongHeader, EndOfText) == 28);
static_assert(offsetof(TSongHeader, FileType) == 29);
static_assert(offsetof(TSongHeader, OrderCount) == 32);
static_assert(offsetof(TSongHeader, InstrumentCount) == 34);
static_assert(offsetof(TSongHeader, PatternCount) == 36);
static_assert(offsetof(TSongHeader, Flags) == 38);
static_assert(offsetof(TSongHeader, CreatedWith) == 40);
static_assert(offsetof(TSongHeader, SampleFormat) == 42);
static_assert(offsetof(TSongHeader, Magic) == 44);
static_assert(offsetof(TSongHeader, GlobalVolume) == 48);
static_assert(offsetof(TSongHeader, InitialSpeed) == 49);
static_assert(offsetof(TSongHeader, InitialTempo) == 50);
static_assert(offsetof(TSongHeader, MasterVolume) == 51);
static_assert(offsetof(TSongHeader, UltraClick) == 52);
static_assert(offsetof(TSongHeader, DefaultPan) == 53);
static_assert(offsetof(TSongHeader, ExtensionOffset) == 54);
static_assert(offsetof(TSongHeader, RowsPerBeat) == 58);
static_assert(offsetof(TSongHeader, RowsPerMeasure) == 59);
static_assert(offsetof(TSongHeader, Special) == 62);
static_assert(offsetof(TSongHeader, ChannelSettings) == 64);
static_assert(std::is_trivially_copyable_v<TSongHeader>);

// Instrument types.
inline constexpr std::uint8_t kInstrumentEmpty = 0;
inline constexpr std::uint8_t kInstrumentSample = 1;
inline constexpr std::uint8_t kInstrumentAdlibFirst = 2;
inline constexpr std::uint8_t kInstrumentAdlibLast = 7;
inline constexpr std::uint8_t kInstrumentCode = 8;
inline constexpr std::uint8_t kInstrumentCodeSample = 9;
// Instrument flag bits.
inline constexpr std::uint8_t kInstrumentFlagLoop = 0x01;  // code instrument: volume column sets the velocity
inline constexpr std::uint8_t kInstrumentFlagStereo = 0x02;
inline constexpr std::uint8_t kInstrumentFlag16Bit = 0x04;
inline constexpr std::uint8_t kInstrumentFlagRampIn = 0x10;
inline constexpr std::uint8_t kInstrumentFlagSameVoice = 0x80;  // code instrument: restart the same voice

inline constexpr std::size_t kSongInstrumentHeaderSize = 80;

// An instrument: the 80-byte S3M instrument header image followed by the
// engine's pointers. Every header field lies at its natural alignment, so the
// image is byte-exact without packing and the pointers that follow stay
// aligned; module readers and writers copy the first 80 bytes in and out.
struct TSongInstrument {
  std::uint8_t Type;  // 0 empty, 1 sample, 2..7 AdLib, 8 code instrument, 9 code-generated sample
  char FileName[12];
  std::uint8_t SampleSegment[3];  // file only
  std::uint32_t Length;           // frames
  std::uint32_t LoopStart;
  std::uint32_t LoopEnd;       // first frame after the loop
  std::uint8_t Volume;         // 0..64
  std::uint8_t CrossfadeType;  // bits 0..1: 0 none, 1 linear, 2 equal power
  std::uint8_t Pack;           // file encoding (in memory the data is always float)
  std::uint8_t Flags;
  std::uint32_t C4Speed;  // 0 counts as 8,363
  std::uint32_t CrossfadeStart;
  std::uint32_t CodeChunkOffset;
  std::uint8_t Internal44[4];  // file only
  char Name[28];
  char Magic[4];  // "SCRS", "SCRI", "MVSI", "MVSS"
  // Owned by the instrument (freed by FreeInstrument). Song code reaches the
  // frames by pointer and may overrun them, so they come only from the sample
  // frame functions of engine/CodeMemory.h (guarded, away from the heap). The
  // prepared copies and ExtraData, which code never reaches, come from
  // std::malloc or std::calloc and are released with std::free:
  float* SampleData;        // Length interleaved stereo frames; nullptr for none
  float* PreparedLeft;      // padded planar copy for the resampler; one block with PreparedRight
  float* PreparedRight;     // inside the PreparedLeft block
  std::uint8_t* ExtraData;  // pack-6 stream bytes kept for the writer; nullptr for none
  std::int32_t ExtraDataSize;
  TCodeData* CodeData;  // types 8 and 9; nullptr for none
};
static_assert(offsetof(TSongInstrument, FileName) == 1);
static_assert(offsetof(TSongInstrument, SampleSegment) == 13);
static_assert(offsetof(TSongInstrument, Length) == 16);
static_assert(offsetof(TSongInstrument, LoopStart) == 20);
static_assert(offsetof(TSongInstrument, LoopEnd) == 24);
static_assert(offsetof(TSongInstrument, Volume) == 28);
static_assert(offsetof(TSongInstrument, CrossfadeType) == 29);
static_assert(offsetof(TSongInstrument, Pack) == 30);
static_assert(offsetof(TSongInstrument, Flags) == 31);
static_assert(offsetof(TSongInstrument, C4Speed) == 32);
static_assert(offsetof(TSongInstrument, CrossfadeStart) == 36);
static_assert(offsetof(TSongInstrument, CodeChunkOffset) == 40);
static_assert(offsetof(TSongInstrument, Internal44) == 44);
static_assert(offsetof(TSongInstrument, Name) == 48);
static_assert(offsetof(TSongInstrument, Magic) == 76);
static_assert(offsetof(TSongInstrument, SampleData) == kSongInstrumentHeaderSize);
static_assert(std::is_trivially_copyable_v<TSongInstrument>);

// ---------------------------------------------------------------------------
// Playback state

// One voice: everything the replayer and the mixer know about a channel
// record. Records 0..31 are the song's channels, 32..63 their background
// copies, where a sounding voice fades out when a new note starts.
struct TPlaybackChannel {
  TSongEngine* Song;
  TPlaybackChannel* Parent;  // background copy: its song channel; nullptr for 0..31
  std::uint8_t* HostValues;  // this record's row of ChannelHostValues (row = Index)
  std::int32_t Index;        // record number 0..63, also its code instance number
  std::int32_t Active;
  std::int32_t Enabled;
  std::int32_t Muted;
  std::int32_t NoteStarted;  // a note started on this tick: the gain ramp restarts
  std::int32_t FastRamp;     // a cut is fading: the gain ramps over half a tick
  double PeriodBase;         // period of note 0 for the current instrument
  double FrequencyBase;      // frequency = FrequencyBase / period
  float DeclickResidue[2];
  float LastOutput[2];
  std::int32_t InstrumentNumber;
  TSongInstrument* Instrument;
  std::int32_t Note;          // 0..193; 255 none
  std::int64_t Position;      // 32.32 fixed point: high 32 bits frame, low 32 bits fraction
  std::int32_t LoopWrapped;   // the voice has wrapped its loop since it started: the resampler reads
                              // the loop's own material on both sides of the loop start
  std::int32_t WavePosition;  // 0..63 in the vibrato/tremolo waveform; bit 6: restart
  std::int32_t VibratoWaveform;
  std::int32_t TremoloWaveform;
  double Frequency;
  float PhaseIncrement;    // Frequency / SampleRate, handed to code instruments
  double EffectivePeriod;  // after glissando and slides, before vibrato
  double NotePeriod;       // tone portamento target
  double Period;           // current, sliding period
  double Step;             // source frames per output frame
  std::int64_t Step32;     // Step x 2^32 rounded; 0 stops the voice
  std::int32_t SincTable;  // 0..127
  double Volume;           // 0..64
  std::int32_t Velocity;
  std::int32_t Glissando;
  std::int32_t ArpeggioStep;  // 0, 1, 2
  std::int32_t ParamMemory;
  std::int32_t VibratoMemory;
  std::int32_t PortaMemory;
  std::int32_t RetrigCounter;
  std::int32_t NoteDelayTick;
  std::int32_t NoteCutTick;  // 0x7FFFFFFF none
  std::int32_t StopCountdown;
  std::int32_t HighOffset;
  std::int32_t OffsetMemory;  // S3M songs: the last nonzero O parameter, which O00 reuses
  std::int64_t NoteOffset;    // S3M songs: the frame the last note started at, which a note
                              // without instrument number starts at again
  std::int32_t TremorState;
  std::int32_t TremorMemory;
  std::int32_t Panning;        // 0 left .. 256 right
  std::int32_t ChannelVolume;  // 0..64
  float GainTarget[2];
  float Gain[2];
  float GainStep[2];
  std::int32_t GainFramesLeft;
  float ChannelGainTarget;
  float ChannelGain;
  float ChannelGainStep;
  std::int32_t ChannelGainFramesLeft;
  TMorvandeliskPatternNote Cell;                     // the cell played on this row
  TMorvandeliskPatternNote PreviewCell;              // written by the user interface
  std::int32_t PreviewPending;                       // PreviewCell replaces the pattern cell at the next new row
  alignas(64) float Output[kRenderChunkFrames * 2];  // interleaved stereo
  alignas(64) float Voice[kRenderChunkFrames * 2];   // the voice before its gains
};
static_assert(std::is_trivially_copyable_v<TPlaybackChannel>);

inline constexpr std::int32_t kNoTick = 0x7FFFFFFF;

// One channel record to render in the current chunk (mixer workers).
struct TMixerJob {
  std::uint8_t Skip;
  std::int32_t FrameCount;
  TSongEngine* Song;
  TPlaybackChannel* Channel;
};

struct TSongEngine {
  TSongHeader Header;
  std::int32_t OwnFormat;  // -1 own module format, 0 S3M
  TMorvandeliskPatternNote Patterns[kPatternCount][kRowsPerPattern][kSongChannels];
  std::uint8_t Orders[kOrderCount];               // pattern number, 254 skip, 255 end
  TSongInstrument Instruments[kInstrumentCount];  // instrument n is Instruments[n - 1]
  std::uint8_t ChannelPanning[kSongChannels];     // bit 7 centre, bit 6 muted, bit 5 pan valid, bits 0..3 pan
  std::uint8_t GlobalHostValues[kHostValueSlots];
  std::uint8_t ChannelHostValues[kChannelRecords][kHostValueSlots];
  TPlaybackChannel Channels[kChannelRecords];
  std::int32_t ChannelOrder[kChannelRecords];  // visiting order of the tick effects
  std::int32_t SampleRate;
  double InverseSampleRate;
  std::int32_t SamplesPerTick;
  std::int32_t SamplesLeftInTick;
  double PeriodStepFactor;                   // 14,317,456 / SampleRate
  double SemitoneRatios[16];                 // 2^(i/12)
  double NotePeriodRatios[kNoteRatioCount];  // 2^(-n/12)
  float DeclickDecay;
  std::int32_t Speed;
  std::int32_t Tempo;
  double GlobalVolume;  // 0..128
  std::int32_t NextRow;
  std::int32_t NextOrder;
  // -1, or the order position a B of the row chose: a jump to the position
  // being played is a visit of it, as a jump to any other is.
  std::int32_t JumpOrder;
  std::int32_t PendingOrder;  // -1 or a jump requested by the user interface
  std::int32_t PendingRow;
  TAtomicValue<std::int64_t> ElapsedFrames;
  TAtomicValue<std::int32_t> CurrentRow;
  TAtomicValue<std::int32_t> CurrentOrder;
  std::int32_t CurrentPattern;  // kNoPattern: none
  TAtomicValue<std::int32_t> Tick;
  std::int32_t RowTick;
  std::int32_t ExtraTicks;
  std::int32_t PatternDelay;
  std::int32_t PatternDelayLeft;
  std::int32_t RowStart;
  std::int32_t NewRow;
  std::int32_t FirstTickAfterReset;
  std::int32_t SongEnded;
  std::int32_t LoopPattern;
  std::int32_t EndLoopCount;  // -1 for ever, 0 stop at the end, n play n times
  std::int32_t OrderVisits[kOrderCount];
  std::int32_t RowVisits[kPatternCount * kRowsPerPattern];
  std::int32_t LoopStartRow;
  std::int32_t LoopCount;
  std::int32_t VibratoRandom;
  float MasterGainTarget;
  float MasterGain;
  float MasterGainStep;
  std::int32_t MasterGainFramesLeft;
  TAtomicValue<std::int32_t> Playing;
  std::int32_t Modified;
  TAtomicValue<std::int32_t> FollowSong;
  std::int32_t RowsPerBeat;
  std::int32_t RowsPerMeasure;
  TMixerJob Jobs[kChannelRecords];
  TAtomicValue<std::int32_t> PendingJobs;
  std::int32_t JobCount;
  TMorvandeliskJobThread* Workers[64];
  std::int32_t WorkerCount;
  TAtomicValue<std::int32_t> RunningWorkers;
  TAtomicValue<std::int32_t> TerminateWorkers;
  TAtomicValue<std::int32_t> MultiThreaded;
  TCodeData* SharedCode;
  TCodeData* GlobalCode;
  float* ChannelBuffers[kSongChannels];  // per chunk: Output of each audible song channel, else nullptr
  // Each channel's data area, kChannelDataAreaSize bytes that song code
  // reads and writes through HostGetChannelData: made by SongInit, freed by
  // SongDone, each a guarded piece of its own (engine/CodeMemory.h), so
  // that a delay line wrapped one step late faults in the code that wrote
  // it instead of changing the next channel's instrument or the record.
  // Nullptr when the system refused the memory.
  std::uint8_t* ChannelDataAreas[kSongChannels];
  // Jobs of the current chunk rendered to the end (by any thread); last, so
  // no field compiled code knows moves.
  TAtomicValue<std::int32_t> FinishedJobs;

  // Every record made by new lies in memory of its own, with a read-only
  // view of the same pages beside it, which is all compiled code is shown
  // of it (engine/CodeMemory.h: SongRecordView). Zeroed; std::bad_alloc
  // when the system refuses the memory.
  static void* operator new(std::size_t bytes);
  static void operator delete(void* record) noexcept;
  static void* operator new[](std::size_t bytes) = delete;
};
static_assert(offsetof(TSongEngine, Header) == 0);
static_assert(std::is_trivially_copyable_v<TSongEngine>);

// Instrument n (1..99) of the song, or nullptr for 0 and numbers above 99.
inline TSongInstrument* SongInstrument(TSongEngine* song, int number) {
  return number >= 1 && number <= kInstrumentCount ? &song->Instruments[number - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Operations. Callers hold the engine lock (see each Part of the design for
// the thread); none of them fails.

// Makes a zeroed (fresh or SongDone) record an empty song at SampleRate and
// starts the mixer workers.
void SongInit(TSongEngine* song, std::int32_t sampleRate);
// Stops the workers, frees every instrument and both song code modules, and
// zeroes the record.
void SongDone(TSongEngine* song);
// An S3M song becomes an own-format song that sounds the same: every sample
// instrument keeps the note-start ramp S3M songs get (Flags bit 4). Nothing
// happens to a song already in the own format.
void ChangeToOwnFormat(TSongEngine* song);
// Frees the instrument's sample data, prepared copies, extra data and code
// module; the header bytes and ExtraDataSize stay.
void FreeInstrument(TSongEngine* song, TSongInstrument* instrument);
// Frees only the sample data and the prepared copies.
void FreeInstrumentSampleData(TSongEngine* song, TSongInstrument* instrument);

// Puts the whole playback state back to the start of the song; leaves
// Playing, SamplesLeftInTick, VibratoRandom and the master gain ramp alone.
void PlaybackReset(TSongEngine* song);
// Raises Tempo to 32 when below and recomputes SamplesPerTick.
void UpdateSamplesPerTick(TSongEngine* song);

// One replayer tick: sequencer, tick effects, master gain.
void ProcessTick(TSongEngine* song);
void AdvanceSequencer(TSongEngine* song);
void ProcessTickEffects(TSongEngine* song);
void UpdateMasterGain(TSongEngine* song);

// Song length in frames, measured by running the replayer without rendering.
// Resets the replayer before and after and leaves Playing cleared.
std::int32_t CalculateSongLength(TSongEngine* song);

// Mixer workers: SongInit starts them last, SongDone stops them first.
void StartMixerWorkers(TSongEngine* song);
void StopMixerWorkers(TSongEngine* song);

// Upper bound of CalculateSongLength: the sum is capped here (about 13.5
// hours at 44,100 Hz), so a song whose end the loop detection never finds
// still returns.
inline constexpr std::int64_t kSongLengthLimit = 0x7FFFFFFF;

}  // namespace morvandelisk
