/*
 * Turns the code host's debug queue into text for the log window at a bounded cost per refresh.
 * Drain pops every waiting message into a fixed ring, formats only the newest
 * kDebugLogLinesPerDrain, and reports how many were lost either to the ring or by the queue since
 * the previous drain.
 */
#include "app/core/DebugLog.h"

#include <algorithm>
#include <array>

#include "audio/Audio.h"

namespace morvandelisk {

namespace {

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserts commas from the right: "1234567" becomes "1234,567", then "1,234,567".
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return digits;
}

}  // namespace

std::string TDebugLogDrain::Drain(TCodeDebugQueue& queue) {
  // The newest lines in a ring; only they are ever formatted.
  std::array<TCodeDebugMessage, kDebugLogLinesPerDrain> newest;
  std::uint64_t popped = 0;
  TCodeDebugMessage message;
  while (queue.Pop(message))
    if (message.Message == kDebugIntMessage || message.Message == kDebugFloatMessage)
      newest[popped++ % kDebugLogLinesPerDrain] = message;
  const std::uint64_t queueDropped = queue.Dropped();
  // The first drain counts only what the queue drops from then on.
  if (!started_) queueDropped_ = queueDropped;
  started_ = true;
  std::uint64_t dropped = queueDropped - queueDropped_;
  queueDropped_ = queueDropped;
  const std::uint64_t kept = std::min<std::uint64_t>(popped, kDebugLogLinesPerDrain);
  // Messages overwritten in the ring count as dropped: 300 popped keeps 256 and adds 44.
  dropped += popped - kept;
  std::string text;
  if (dropped > 0) text = "(" + Grouped(dropped) + (dropped == 1 ? " debug value" : " debug values") + " dropped)";
  // Walks from the oldest kept message to the newest; with 300 popped, k runs from 44 to 299.
  for (std::uint64_t k = popped - kept; k < popped; ++k) {
    const TCodeDebugMessage& m = newest[k % kDebugLogLinesPerDrain];
    if (!text.empty()) text += '\n';
    text += m.Message == kDebugFloatMessage ? DebugLogFloatText(m.WParam) : DebugLogIntText(m.WParam);
  }
  return text;
}

}  // namespace morvandelisk
