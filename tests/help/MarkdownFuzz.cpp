// MarkdownToHTML on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "help/Markdown.h"

// libFuzzer calls this once per input; only crashes or sanitizer reports count as failures.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Building from pointer and size keeps embedded zero bytes in the page; the HTML is discarded.
  std::string out = morvandelisk::help::MarkdownToHTML(std::string(reinterpret_cast<const char*>(data), size));
  (void)out;
  return 0;
}
