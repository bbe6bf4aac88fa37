// The default code texts of new songs, code instruments and code-generated
// samples. Lines end in CR LF; each text ends with a zero byte that belongs
// to it (a module's SourceLength counts it).

#include "engine/DefaultCode.h"

namespace morvandelisk {

// The lines every default text begins with.
#define MORVANDELISK_CODE_HEAD \
  "\r\n"         \
  "// Please delete unused functions, procedures and variables for production code\r\n"
// Two host functions declared for the code that follows. The global and instrument texts paste
// this after the head, but the shared and code-sample texts do not. The instrument text's
// Initialize calls HostGetSampleRate, so this block must come before its procedures.
#define MORVANDELISK_HOST_DECLARATIONS                                              \
  "\r\n"                                                               \
  "external function HostGetValue(Slot as integer) as integer\r\n"     \
  "external function HostGetSampleRate() as integer\r\n"

// The shared text is only the head followed by one blank line.
const char kDefaultSharedCode[] =
    MORVANDELISK_CODE_HEAD
    "\r\n";
// Adjacent literals, including the macro pieces, join into one array before sizeof sees it, so the
// length is every character plus the zero that ends the literal.
const std::int32_t kDefaultSharedCodeLength = sizeof(kDefaultSharedCode);

const char kDefaultGlobalCode[] =
    MORVANDELISK_CODE_HEAD MORVANDELISK_HOST_DECLARATIONS
    "\r\n"
    "// Global variables\r\n"
    "\r\n"
    "procedure Initialize\r\n"
    "code\r\n"
    "  // your global initialization code goes here (on track load)\r\n"
    "end\r\n"
    "\r\n"
    "procedure Deinitialize\r\n"
    "code\r\n"
    "  // your global deinitialization code goes here (on track unload)\r\n"
    "end\r\n"
    "\r\n"
    "procedure Reset\r\n"
    "code\r\n"
    "  // your global reset code goes here (on track reset)\r\n"
    "end\r\n"
    "\r\n"
    "procedure ProcessPatternNote(Pattern Row Tick Channel Note Instrument Volume Effect EffectParameter as integer)\r\n"
    "code\r\n"
    "  // for global-based synth code implementations\r\n"
    "end\r\n"
    "\r\n"
    "type TBuffer as pointer to float\r\n"
    "     TChannelBuffers as pointer to array[32] of TBuffer\r\n"
    "\r\n"
    "procedure Process(OutputBuffer as TBuffer, ChannelBuffers as TChannelBuffers, ToDoCount as integer)\r\n"
    "variable Channel Index as integer\r\n"
    "         Output ChannelBuffer as TBuffer\r\n"
    "code\r\n"
    "  // Put here your channel-wise DSP effect code\r\n"
    "  for Channel = 0 to 31 do\r\n"
    "    ChannelBuffer = ChannelBuffers^[Channel]\r\n"
    "    // If a channel is muted or disabled, then this pointer is null\r\n"
    "    if ChannelBuffer <> null then\r\n"
    "      Output = OutputBuffer\r\n"
    "      for Index = 1 to ToDoCount do\r\n"
    "        Output^ = Output^ + ChannelBuffer^\r\n"
    "        Output = Output + sizeof(float)\r\n"
    "        ChannelBuffer = ChannelBuffer + sizeof(float)\r\n"
    "        Output^ = Output^ + ChannelBuffer^\r\n"
    "        Output = Output + sizeof(float)\r\n"
    "        ChannelBuffer = ChannelBuffer + sizeof(float)\r\n"
    "      end\r\n"
    "    end\r\n"
    "  end\r\n"
    "  // Put here your global output buffer DSP effect code\r\n"
    "end\r\n"
    "\r\n";
// Any edit to the text above changes this count, including the zero byte.
const std::int32_t kDefaultGlobalCodeLength = sizeof(kDefaultGlobalCode);

// The voice is a sawtooth. Phase wraps through 0 to 1 by PhaseIncrement, and each frame writes
// (Phase - 0.5) * Amp twice. NoteState is 2 while the note sounds, 1 while it releases and 0 when
// done, and InstanceProcess returns it. During release, Amp is multiplied by ReleaseCoef on every
// frame until it falls below 0.0001. ReleaseCoef = exp(-1 / (rate * 0.1)) makes the amplitude fall
// by a factor of e every 100 ms; at 44100 Hz the exponent is -1/4410.
const char kDefaultInstrumentCode[] =
    MORVANDELISK_CODE_HEAD MORVANDELISK_HOST_DECLARATIONS
    "\r\n"
    "// Global variables\r\n"
    "variable ReleaseCoef as float\r\n"
    "\r\n"
    "procedure Initialize\r\n"
    "code\r\n"
    "  ReleaseCoef = exp(-(1.0 / (HostGetSampleRate() * (100.0 / 1000.0)))) // 100ms release\r\n"
    "end\r\n"
    "\r\n"
    "procedure Deinitialize\r\n"
    "code\r\n"
    "end\r\n"
    "\r\n"
    "procedure Reset\r\n"
    "code\r\n"
    "end\r\n"
    "\r\n"
    "instance GlobalChannelIndex as integer\r\n"
    "         Phase Amp as float\r\n"
    "         NoteState as longint\r\n"
    "\r\n"
    "procedure InstanceInitialize(ChannelIndex as integer)\r\n"
    "code\r\n"
    "  GlobalChannelIndex = ChannelIndex\r\n"
    "end\r\n"
    "\r\n"
    "procedure InstanceDeinitialize\r\n"
    "code\r\n"
    "end\r\n"
    "\r\n"
    "procedure InstanceReset\r\n"
    "code\r\n"
    "end\r\n"
    "\r\n"
    "procedure InstanceNoteOn(Note VolumeVelocity as integer)\r\n"
    "code\r\n"
    "  Phase = 0.0\r\n"
    "  Amp = 1.0\r\n"
    "  NoteState = 2\r\n"
    "end\r\n"
    "\r\n"
    "procedure InstanceNoteOff\r\n"
    "code\r\n"
    "  if NoteState = 2 then\r\n"
    "    NoteState = 1\r\n"
    "  end\r\n"
    "end\r\n"
    "\r\n"
    "// For get to the frequency, do: Frequency = PhaseIncrement * HostGetSampleRate()\r\n"
    "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, PhaseIncrement as float) as integer\r\n"
    "variable Index as integer\r\n"
    "         Value as float\r\n"
    "code\r\n"
    "  for Index = 1 to ToDoCount do\r\n"
    "    Value = (Phase - 0.5) * Amp\r\n"
    "    OutputBuffer^ = Value\r\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\r\n"
    "    OutputBuffer^ = Value\r\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\r\n"
    "    Phase = frac(Phase + PhaseIncrement)\r\n"
    "    if NoteState = 1 then\r\n"
    "      Amp = Amp * ReleaseCoef\r\n"
    "      if Amp < 0.0001 then\r\n"
    "        NoteState = 0\r\n"
    "      end\r\n"
    "    end\r\n"
    "  end\r\n"
    "  result = NoteState // return true is the note is still playing, otherwise false\r\n"
    "end\r\n"
    "\r\n";
// As with the other texts, this is sizeof over the whole joined literal, so it counts the
// terminating zero.
const std::int32_t kDefaultInstrumentCodeLength = sizeof(kDefaultInstrumentCode);

// SampleProcess returns SampleSize even when OutputSampleData is null; only the writing is
// skipped, so a null call yields just the length. For a real buffer it writes 44100 two-value
// frames of a sawtooth. The sawtooth runs at 440 * 2^(3/12), about 523.25 Hz, so PhaseIncrement is
// about 0.01187 per frame. Fade falls linearly from 1 toward 0 and is applied squared.
const char kDefaultCodeSample[] =
    MORVANDELISK_CODE_HEAD
    "\r\n"
    "function SampleProcess(OutputSampleData as pointer to float) as integer\r\n"
    "constant SampleRate = 44100\r\n"
    "         SampleSize = 44100\r\n"
    "variable Index as integer\r\n"
    "         Phase PhaseIncrement Fade Value as float\r\n"
    "code\r\n"
    "  if OutputSampleData <> null then\r\n"
    "    Phase = 0.0\r\n"
    "    PhaseIncrement = (440.0 * (2.0 ** (3.0 / 12.0))) / SampleRate // C-4 as base frequency\r\n"
    "    for Index = 0 to SampleSize - 1 do\r\n"
    "      Fade = float(SampleSize - Index) / SampleSize\r\n"
    "      Value = (Phase - 0.5) * 2.0 * Fade * Fade\r\n"
    "      OutputSampleData^ = Value\r\n"
    "      OutputSampleData = OutputSampleData + sizeof(float)\r\n"
    "      OutputSampleData^ = Value\r\n"
    "      OutputSampleData = OutputSampleData + sizeof(float)\r\n"
    "      Phase = frac(Phase + PhaseIncrement)\r\n"
    "    end\r\n"
    "  end\r\n"
    "  result = SampleSize // return sample size\r\n"
    "end\r\n"
    "\r\n";
// This length counts the literal's terminating zero, like the others.
const std::int32_t kDefaultCodeSampleLength = sizeof(kDefaultCodeSample);

#undef MORVANDELISK_CODE_HEAD
#undef MORVANDELISK_HOST_DECLARATIONS

}  // namespace morvandelisk
