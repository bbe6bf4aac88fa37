/*
 * Keeps a bounded deque of texts plus a count of those lost; Front, then Shown or NotShown, must
 * be called for the same box in that order. ShowEach drives that loop, and its showing_ flag makes
 * a call made during a box return at once.
 */
#include "app/core/NoticeQueue.h"

#include <new>
#include <utility>

namespace morvandelisk {

void TNoticeQueue::Add(std::string text) noexcept {
  // At kMaxWaitingNotices waiting texts, the new text is only counted.
  if (texts_.size() >= kMaxWaitingNotices) return CountDropped();
  try {
    texts_.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
    CountDropped();
  }
}

void TNoticeQueue::CountDropped(std::size_t count) noexcept { dropped_ += count; }

std::string TNoticeQueue::Front() const {
  if (!texts_.empty()) return texts_.front();
  // The count becomes a box only once no text waits; for example, dropped_ 3 gives the plural text
  // for 3.
  return dropped_ != 0 ? DroppedNoticesText(dropped_) : std::string();
}

void TNoticeQueue::Shown() noexcept {
  if (!texts_.empty()) {
    texts_.pop_front();
  } else {
    // An empty deque means the front was the dropped-count box, so showing it clears the count.
    dropped_ = 0;
  }
}

void TNoticeQueue::NotShown() noexcept {
  if (texts_.empty()) return;
  texts_.pop_front();
  CountDropped();
}

void TNoticeQueue::ShowEach(const std::function<void(const std::string&)>& show) noexcept {
  if (showing_) return;
  showing_ = true;
  while (!Empty()) {
    try {
      show(Front());
      Shown();
    } catch (...) {
      // Counted and told with the next box that can be shown; no more boxes
      // this turn (the next call tries again).
      NotShown();
      break;
    }
  }
  showing_ = false;
}

std::string DroppedNoticesText(std::size_t count) {
  return count == 1 ? std::string("1 notice could not be shown (too many at once, or no memory for it).")
                    : std::to_string(count) + " notices could not be shown (too many at once, or no memory for them).";
}

}  // namespace morvandelisk
