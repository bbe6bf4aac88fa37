// The engine's calls into code modules: linking, resetting, unlinking and the
// entry points the replayer and the mixer call. Every call does nothing on a
// module that is nullptr, not linked, or lacks the entry, so callers need no
// tests of their own: an unlinked code instrument is a silent voice.
#pragma once

#include <cstdint>

#include "engine/CodeData.h"

namespace morvandelisk {

// A new unlinked module (zeroed, no image) holding a copy of Length bytes of
// Text (Length counts the zero byte the text ends with). Freed by
// UnlinkCodeModule.
TCodeData* CreateCodeModule(std::int32_t isInstrument, const char* text, std::int32_t length);

// True when the module has a loaded image and instances.
bool CodeModuleLinked(const TCodeData* module);

// Loads and binds the stored image, allocates the instances and runs the
// initializers; without an image (or with one that does not load) the module
// stays unlinked.
void LinkCodeModule(TSongEngine* song, TCodeData* module);
// Zeroes the instances and runs the reset entries of a linked module.
void ResetCodeModule(TSongEngine* song, TCodeData* module);
// Runs the deinitializers, frees everything the module holds and the module
// itself, and sets the reference to nullptr.
void UnlinkCodeModule(TSongEngine* song, TCodeData*& module);

// Entry calls on channel record Channel's instance (instance Channel->Index).
void CallInstanceNoteOn(TCodeData* module, TPlaybackChannel* channel, std::int32_t note,
                        std::int32_t velocity);
void CallInstanceNoteOff(TCodeData* module, TPlaybackChannel* channel);
// Returns 0 when the voice has ended; a module without the entry returns 1
// (the voice stays active and renders silence).
std::int32_t CallInstanceProcess(TCodeData* module, TPlaybackChannel* channel, float* output,
                                 std::int32_t frames, float phaseIncrement);
// The global code's calls, on its global instance. ProcessPatternNote carries
// the song channel in the instance header.
void CallProcessPatternNote(TCodeData* module, TPlaybackChannel* channel, std::int32_t pattern,
                            std::int32_t row, std::int32_t tick, std::int32_t channelIndex,
                            std::int32_t note, std::int32_t instrument, std::int32_t volume,
                            std::int32_t effect, std::int32_t effectParameter);
// Returns false when the module has no linked Process entry (the caller mixes
// by plain addition).
bool CallProcess(TCodeData* module, TSongEngine* song, float* output, float* const* channelBuffers,
                 std::int32_t frames);
// SampleProcess of a code-generated sample; 0 without the entry.
std::int32_t CallSampleProcess(TCodeData* module, TSongEngine* song, float* output);

// Copies instance From's whole slot (host header included) into instance To,
// when the module is linked with instance memory: a voice moving to its
// background copy keeps its state.
void CopyCodeInstance(TCodeData* module, std::int32_t from, std::int32_t to);

}  // namespace morvandelisk
