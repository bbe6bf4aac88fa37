/*
 * Holds the main menu bar as one constant table, in menu order, and hands it out as a span. Each
 * item names its top-level menu, an optional submenu, its caption with an accelerator mark, a
 * shortcut text, a command and a help text. Separators are items with only a menu and the
 * Separator command. MenuCaptionWithoutAccelerator turns a stored caption into the plain text the
 * help pages show.
 */
#include "app/core/MainMenus.h"

#include <array>

namespace morvandelisk {

namespace {

using C = TMainMenuCommand;
// Shared caption strings, so that every item of the same menu or submenu spells it the same way.
constexpr const char* kFile = "&File";
constexpr const char* kPlayer = "Player";
constexpr const char* kWav = "Export as &WAV";

// A separator carries only its menu and its command. Its null caption is what marks it, and it has
// no shortcut or help text.
constexpr TMainMenuItem Separator(const char* menu) { return {menu, nullptr, nullptr, nullptr, C::Separator, nullptr}; }

// The element type and count come from the initializers. The entries of one menu stand together,
// and their order here is the order in which the menu shows them.
constexpr std::array kMainMenu{
    TMainMenuItem{kFile, nullptr, "&New", "Ctrl+Alt+Shift+N", C::New,
                  "starts a new, empty song (asks first when the song has unsaved changes)"},
    TMainMenuItem{kFile, nullptr, "&Open", "Ctrl+O", C::Open,
                  "opens a module (.mvk, .s3m) or imports a MIDI file (.mid, .midi, .rmi)"},
    TMainMenuItem{kFile, nullptr, "&Save", "Ctrl+S", C::Save,
                  "saves the song under its file name, in its format (asks for a name the first time)"},
    TMainMenuItem{kFile, nullptr, "Save &as", "Ctrl+Shift+S", C::SaveAs, "saves the song under a new file name"},
    Separator(kFile),
    TMainMenuItem{kFile, kWav, "&Normal export", nullptr, C::NormalExport,
                  "renders the song once from start to end into a 32-bit float WAV file"},
    TMainMenuItem{kFile, kWav, "&Loop export", nullptr, C::LoopExport,
                  "renders a WAV file that loops seamlessly: the sounds ringing at the end ring on at its start"},
    TMainMenuItem{kFile, nullptr, "Export as stripped &MVK", nullptr, C::ExportStripped,
                  "writes the song without editing data, for small stand-alone players"},
    TMainMenuItem{kFile, nullptr, "Export as stripped &MVK with code object file", nullptr,
                  C::ExportStrippedWithCode,
                  "the stripped song plus its compiled code as an assembler source, a COFF object and C headers"},
    TMainMenuItem{kFile, nullptr, "Export as &PAS source code file", nullptr, C::ExportPAS,
                  "the stripped song as a Pascal unit holding it as a byte array"},
    TMainMenuItem{kFile, nullptr, "Export as co&mpact data file ", nullptr, C::ExportCompactData,
                  "the compact song data (.mvq) with a C header and a Pascal unit"},
    Separator(kFile),
    TMainMenuItem{kFile, nullptr, "&Find unused instruments", "Ctrl+Alt+L", C::FindUnusedInstruments,
                  "lists the instruments that no pattern in the order list uses, or says that there are none"},
    Separator(kFile),
    TMainMenuItem{kFile, nullptr, "Calculate &length", "Ctrl+L", C::CalculateLength,
                  "tells how long the song plays"},
    Separator(kFile),
    TMainMenuItem{
        kFile, nullptr, "Calc&ulate stripped MVK compressed size", "Ctrl+Shift+L", C::CalculateCompressedSize,
        "tells the size of the stripped song, before and after compression (the current instrument's sizes are on the "
        "Instruments page, beside its Stripped button)"},
    Separator(kFile),
    TMainMenuItem{kFile, nullptr, "Exit", "Alt+F4", C::Exit, "closes the tracker (asks first about unsaved changes)"},
    TMainMenuItem{kPlayer, nullptr, "&Play", "F5", C::Play, "plays the song from its start"},
    TMainMenuItem{kPlayer, nullptr, "P&lay Pattern", "F6", C::PlayPattern,
                  "plays the pattern of the order list's current position over and over"},
    TMainMenuItem{kPlayer, nullptr, "Play &at", "F7", C::PlayAt,
                  "plays the song from the order list's current position and the pattern editor's cursor row"},
    TMainMenuItem{kPlayer, nullptr, "&Stop", "F8", C::Stop, "stops playback"},
    Separator(kPlayer),
    TMainMenuItem{kPlayer, nullptr, "&Reset sound device", "Ctrl+F8", C::ResetSoundDevice,
                  "closes and reopens the sound device"},
    TMainMenuItem{"Sound device", nullptr, "Default", nullptr, C::DefaultSoundDevice,
                  "the sound device in use (the first of ALSA, PortAudio and SDL2 that opens)"},
    TMainMenuItem{"&Help", nullptr, "&Help", "F1", C::Help, "opens this help"},
};

}  // namespace

// The span views the namespace-scope array, so it stays valid for the whole run.
std::span<const TMainMenuItem> MainMenuItems() { return kMainMenu; }

// The caption must not be null, so a separator's caption is not passed here. Each '&' that has a
// character after it is dropped, and that next character is kept whatever it is. "Save &as" gives
// "Save as", "&&" gives "&", and a final '&' stays as it is.
std::string MenuCaptionWithoutAccelerator(const char* caption) {
  std::string text;
  for (const char* c = caption; *c; ++c) {
    // The check on c[1] keeps the skip from stepping onto the terminator.
    if (*c == '&' && c[1] != '\0') ++c;
    text += *c;
  }
  return text;
}

}  // namespace morvandelisk
