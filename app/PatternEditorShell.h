// The pattern editor as far as the main window needs it today: its state
// fields, the play position the screen refresh hands it, the block clipboard
// and an empty surface. The editor's text view, keys, mouse and block
// operations grow on this class.
#pragma once

#include <QScrollBar>
#include <QWidget>

#include <cstdint>

#include "app/MainWindowState.h"

namespace morvandelisk {

class TFormMain;

class TPatternEditor : public QWidget {
  Q_OBJECT

 public:
  explicit TPatternEditor(QWidget* parent = nullptr);

  // Set by the main window.
  TSongEngine* Song = nullptr;
  platform::RecursiveLock* EngineLock = nullptr;
  TFormMain* MainForm = nullptr;
  TPatternClipboard* Clipboard = nullptr;  // the main window's PatternClipboard
  QScrollBar* RowScrollBar = nullptr;
  QScrollBar* ChannelScrollBar = nullptr;

  std::uint8_t CurrentPattern = 0;
  std::int32_t ChannelCount = kSongChannels;
  std::int32_t RowCount = 0;
  std::int32_t CursorRow = 0;
  std::int32_t CursorChannel = 0;
  std::int32_t CursorColumn = 0;
  std::int32_t FirstChannel = 0;
  std::int32_t Octave = 3;
  std::int32_t CurrentInstrument = 1;
  std::uint8_t PlayRow = 255;
  std::uint8_t PlayOrder = 255;
  std::int32_t IsPlaying = 0;
  std::int32_t IsFollowing = 0;
  std::int32_t LastShownPlayRow = -1;
  std::int32_t LastShownPlayOrder = -1;
  std::uint8_t SelectionActive = 0;
  std::int32_t SelectionStartRow = 0;
  std::int32_t SelectionEndRow = 0;
  std::int32_t SelectionStartChannel = 0;
  std::int32_t SelectionEndChannel = 0;
  std::int32_t FontSize = 16;

  // A changed play position moves the row scroll bar or repaints.
  void UpdatePlayPosition();
  void UpdateRowScrollBar();
  void ClearClipboard();
  // Forgets the play position last shown, so the next refresh draws it.
  void ForgetShownPlayPosition() {
    LastShownPlayRow = -1;
    LastShownPlayOrder = -1;
  }

  // The empty area's colour (56, 71, 88).
  static QColor EmptyColour() { return QColor(56, 71, 88); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The editor keeps Tab for itself.
  bool focusNextPrevChild(bool) override { return false; }
};

}  // namespace morvandelisk
