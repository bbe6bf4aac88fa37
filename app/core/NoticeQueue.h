// The notices waiting for the user (code that stopped, was not linked or was
// refused memory, a refresh that failed), shown one box at a time from the
// window's own loop, never one box inside another's. Bounded: a song whose
// every module faults, or a user who keeps a dialog open for an hour, never
// makes the window hold more than kMaxWaitingNotices texts. What cannot be
// kept (no room, no memory for its text, a box that could not be shown) is
// counted, and the count told in one box of its own once the rest are shown.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace morvandelisk {

inline constexpr std::size_t kMaxWaitingNotices = 256;

class TNoticeQueue {
 public:
  // Keeps Text to be shown; counts it as dropped when full or without the
  // memory for it.
  void Add(std::string text) noexcept;
  // One more notice that could not be kept or shown.
  void CountDropped(std::size_t count = 1) noexcept;
  bool Empty() const noexcept { return texts_.empty() && dropped_ == 0; }
  // The text of the next box: the oldest notice, or, when none waits, the
  // count of those dropped. Throws std::bad_alloc without the memory for it.
  std::string Front() const;
  // The front was shown.
  void Shown() noexcept;
  // The front could not be shown: a notice goes, counted as dropped; the
  // count stays to be told.
  void NotShown() noexcept;
  std::size_t Dropped() const noexcept { return dropped_; }
  // Shows every waiting box through Show, oldest first, each once Show
  // returns (a modal box: once it is answered). A Show that throws loses
  // that notice (counted) and ends this turn. A call made while a box of
  // this queue is open does nothing, so boxes never nest.
  void ShowEach(const std::function<void(const std::string&)>& show) noexcept;

 private:
  std::deque<std::string> texts_;
  std::size_t dropped_ = 0;
  bool showing_ = false;
};

// "3 notices could not be shown (too many at once, or no memory for them)."
std::string DroppedNoticesText(std::size_t count);

}  // namespace morvandelisk
