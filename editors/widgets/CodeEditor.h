// A code editor: QPlainTextEdit with the Orvel highlighter, a fold gutter and
// the designed context menu. It stores every user edit into its code module
// (CR LF line ends, UTF-8); filling it from the module stores nothing.
#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editors/OrvelHighlighter.h"

class QMenu;
class QAction;

namespace morvandelisk {

struct TCodeData;
struct TSongEngine;
class IEngineLock;

// Range byte in the low 8 bits of a block's state, fold depth above it.
constexpr int OrvelBlockState(std::uint8_t range, int depth) { return range | (depth << 8); }
constexpr std::uint8_t OrvelStateRange(int state) { return state < 0 ? 0 : std::uint8_t(state & 0xFF); }
constexpr int OrvelStateDepth(int state) { return state < 0 ? 0 : state >> 8; }

// Colours a document's blocks with the Orvel highlighter as they change. It
// does what QSyntaxHighlighter does (the changed blocks, then on while a
// block's end state changes) but hands each block's token ranges to its
// layout at once, without QSyntaxHighlighter's format per character.
class TOrvelSyntaxHighlighter : public QObject {
  Q_OBJECT
 public:
  explicit TOrvelSyntaxHighlighter(QTextDocument* document);
  static QTextCharFormat FormatOf(const TSynHighlighterAttributes& attribute);
  void Rehighlight();

 private:
  void Reformat(int from, int charsRemoved, int charsAdded);
  // text: the block's text (its length less the block separator).
  void HighlightBlock(QTextBlock block, QStringView text);

  QTextDocument* Document;
  bool Reformatting = false;
  TSynOrvelSyn Syn;
  QTextCharFormat Formats[TSynOrvelSyn::atCount];
  bool Styled[TSynOrvelSyn::atCount];  // the attribute has a style of its own
  std::string LineBytes;               // the block's text in UTF-8
  std::vector<int> UnitOf;             // per byte, its UTF-16 unit; one more for the end
  QList<QTextLayout::FormatRange> Ranges;
};

class TCodeEditorGutter;

class TCodeEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  enum class TKind { Instrument, Global, Shared };
  TCodeEditor(TKind kind, QWidget* parent = nullptr);
  ~TCodeEditor() override;

  TKind Kind() const { return EditorKind; }

  // The module edits go to, asked at each edit (nullptr: none, nothing is
  // stored); the song whose Modified an edit sets; the engine lock.
  void SetStoreTarget(TSongEngine* song, std::function<TCodeData*()> module, IEngineLock* lock);
  // Shows the module's source without storing it; clears undo.
  void FillFromSource(std::string_view source);
  // Stores the editor's text into the module now (the change handler).
  void StoreText();
  // While set, edits are not stored one by one (a replace run stores once).
  void SetStoreSuspended(bool suspended) { StoreSuspended = suspended; }

  QMenu* ContextMenu() const { return Menu; }
  QAction* Action(const char* objectName) const;
  // Enables the menu's items by the editor's state, as its opening does.
  void UpdateMenuItems();

  // Folding: the fold of the block starting at blockNumber.
  bool IsFoldStart(int blockNumber) const;
  void ToggleFold(int blockNumber);

  int GutterWidth() const;
  void PaintGutter(QPaintEvent* event);
  QRect CursorScreenRect() const;  // the selection start's cell in global coordinates

 signals:
  void FindRequested();
  void ReplaceRequested();
  void SearchAgainRequested();
  void GoToLineRequested();
  void CompileRequested();
  void ChangeFontRequested();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildMenu();
  void UpdateGutter(const QRect& rect, int dy);

  TKind EditorKind;
  TOrvelSyntaxHighlighter* Highlighter;
  TCodeEditorGutter* Gutter;
  QMenu* Menu = nullptr;
  TSongEngine* Song = nullptr;
  std::function<TCodeData*()> Module;
  IEngineLock* Lock = nullptr;
  bool Filling = false;
  bool StoreSuspended = false;
};

// Until the instrument panel comes: shows instrument `current`'s code in the
// instrument editor and makes edits go to its module. An instrument without a
// code module shows nothing and the editor is read-only, so typed code is
// never silently lost.
void ShowInstrumentCode(TCodeEditor* editor, TSongEngine* song, std::int32_t current, IEngineLock* lock);
// The module of instrument `current` when it is a code instrument or a
// code-generated sample; nullptr otherwise.
TCodeData* InstrumentCodeModule(TSongEngine* song, std::int32_t current);

}  // namespace morvandelisk
