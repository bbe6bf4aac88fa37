// The help's example instruments, as a reader copies them from the page, and
// an ordinary song that plays them: code that asks for no memory, to hold
// against what the code host does under a limit on the address space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exampletest {

// The Orvel sources of help/pages/orvel_examples.md, in the page's order
// (soft sine, plucked string, FM bell), with CR LF line ends as the editor
// keeps them.
std::vector<std::string> OrvelExamples();

// A song in the own format whose instruments 1 to 3 are the examples,
// compiled by the window's compile command: each plays a note on a channel
// of its own at row 0 and another at row 16 (only one voice calls
// HostRandom, so the song sounds the same on any number of threads). Empty
// when a compile or the save fails.
std::vector<std::uint8_t> ExampleInstrumentsSong();

}  // namespace exampletest
