/*
 * Connects the Orvel scanner and the song's code modules to a Qt plain-text editor. Each document
 * change reaches TOrvelSyntaxHighlighter::Reformat, which rescans the touched blocks through
 * HighlightBlock. Each block's user state holds the scanner range and fold depth at the line's
 * end; that state seeds the next line's scan and is what IsFoldStart, ToggleFold and the gutter
 * paint read. TCodeEditor owns the highlighter, the gutter and a context menu whose actions also
 * carry the keyboard shortcuts. Edits flow back through textChanged to StoreText, while
 * FillFromSource loads text without storing it.
 */
#include "editors/widgets/CodeEditor.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>

#include <vector>

#include "editors/CodeEditorText.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Highlighter adapter

TOrvelSyntaxHighlighter::TOrvelSyntaxHighlighter(QTextDocument* document) : QObject(document), Document(document) {
  // Formats are built once per attribute. Styled marks the ones that set any property, so
  // HighlightBlock adds ranges only for those.
  for (int i = 0; i < TSynOrvelSyn::atCount; ++i) {
    Formats[i] = FormatOf(Syn.Attributes[i]);
    Styled[i] = !Formats[i].properties().isEmpty();
  }
  // Every edit, including a whole setPlainText, arrives as one contentsChange with its position
  // and the counts removed and added.
  connect(Document, &QTextDocument::contentsChange, this, &TOrvelSyntaxHighlighter::Reformat);
  // Highlights any text the document already holds; an empty document is skipped.
  Rehighlight();
}

// Only bold, italic and foreground are carried over, the colour after conversion from BGR. An
// attribute with none of them yields an empty format and so counts as unstyled.
QTextCharFormat TOrvelSyntaxHighlighter::FormatOf(const TSynHighlighterAttributes& attribute) {
  QTextCharFormat format;
  if (attribute.Bold) format.setFontWeight(QFont::Bold);
  if (attribute.Italic) format.setFontItalic(true);
  if (attribute.HasForeground) {
    const TRgb c = RgbFromBgr(attribute.Foreground);
    format.setForeground(QColor(c.R, c.G, c.B));
  }
  return format;
}

void TOrvelSyntaxHighlighter::Rehighlight() {
  if (Document->isEmpty()) return;
  // Treats the whole document as text just added at position 0.
  Reformat(0, 0, Document->characterCount());
}

void TOrvelSyntaxHighlighter::Reformat(int from, int charsRemoved, int charsAdded) {
  // Setting a block's formats marks it dirty, which the document reports to
  // its layout, not as a new change; guard all the same.
  if (Reformatting) return;
  // Stays set for the whole rescan, so any change reported from inside it is dropped.
  Reformatting = true;
  QTextBlock block = Document->findBlock(from);
  // The rescan ends at the block holding the end of the added text, or one character further when
  // text was removed. A position past the document gives an invalid block, and the end of the last
  // block is used instead.
  const QTextBlock last = Document->findBlock(from + charsAdded + (charsRemoved > 0 ? 1 : 0));
  const int endPosition = last.isValid() ? last.position() + last.length()
                                         : Document->lastBlock().position() + Document->lastBlock().length();
  // A long change (a whole text set) reads the document's text once rather
  // than block by block; the blocks' texts are its slices.
  const QString whole = endPosition - block.position() > 4096 ? Document->toRawText() : QString();
  bool stateChanged = false;
  // Scanning continues past endPosition while the block just done changed its end state. That way
  // a line that now opens or closes a multi-line range recolours every following line until the
  // states match their old values again.
  while (block.isValid() && (block.position() < endPosition || stateChanged)) {
    const int before = block.userState();
    if (whole.isEmpty()) {
      HighlightBlock(block, block.text());
    } else {
      // length - 1 drops the block separator that block.length() counts.
      HighlightBlock(block, QStringView(whole).mid(block.position(), std::max(0, block.length() - 1)));
    }
    stateChanged = block.userState() != before;
    block = block.next();
  }
  Reformatting = false;
}

void TOrvelSyntaxHighlighter::HighlightBlock(QTextBlock block, QStringView text) {
  // The scanner reads UTF-8 bytes; UnitOf maps each byte offset back to the
  // UTF-16 unit it belongs to (only built for a line that is not ASCII).
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size()));
  // LineBytes and UnitOf are members, reused from line to line to avoid reallocating.
  std::string& bytes = LineBytes;
  bytes.resize(units.size());
  bool ascii = true;
  // Fast path: while every unit is below 0x80, each byte equals its unit, so byte offsets already
  // are unit offsets.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] >= 0x80) {
      ascii = false;
      break;
    }
    bytes[i] = static_cast<char>(units[i]);
  }
  if (!ascii) {
    bytes.clear();
    UnitOf.clear();
    // Slow path: each byte records the index of the UTF-16 unit it came from, and a valid
    // surrogate pair is encoded together. Example: "é=" gives bytes C3 A9 3D and UnitOf 0, 0, 1,
    // plus the final entry 2.
    for (std::size_t i = 0; i < units.size();) {
      const int start = static_cast<int>(i);
      const char16_t u = units[i++];
      if (u < 0x80) {
        bytes.push_back(char(u));
        UnitOf.push_back(start);
        continue;
      }
      const bool pair = u >= 0xD800 && u <= 0xDBFF && i < units.size() && units[i] >= 0xDC00 && units[i] <= 0xDFFF;
      if (pair) ++i;
      const std::string encoded = UTF16ToUTF8(units.substr(static_cast<std::size_t>(start), i - start));
      bytes += encoded;
      UnitOf.insert(UnitOf.end(), encoded.size(), start);
    }
    // End entry, so a token ending at the last byte maps to the unit count.
    UnitOf.push_back(static_cast<int>(units.size()));
  }
  const auto unit = [&](int byte) { return ascii ? byte : UnitOf[static_cast<std::size_t>(byte)]; };

  const QTextBlock previousBlock = block.previous();
  // The first block reads state -1; every other block continues from the range and depth its
  // predecessor stored.
  const int previous = previousBlock.isValid() ? previousBlock.userState() : -1;
  int depth = OrvelStateDepth(previous);
  Syn.SetRange(OrvelStateRange(previous));
  Syn.SetLine(bytes, block.blockNumber());
  Ranges.clear();
  int lastAttribute = -1;
  while (!Syn.GetEol()) {
    if (Syn.GetTokenLength() > 0) {
      // Attributes with no style of their own (spaces, symbols) keep the
      // block's plain format and cost nothing.
      const TSynHighlighterAttributes* a = Syn.GetTokenAttribute();
      const int index = a ? static_cast<int>(a - Syn.Attributes) : -1;
      if (index >= 0 && Styled[index]) {
        const int from = unit(Syn.GetTokenPos());
        const int to = unit(Syn.GetTokenPos() + Syn.GetTokenLength());
        // A styled token that directly follows a range of the same attribute extends that range
        // instead of adding one. Ranges.last() exists here, because lastAttribute leaves -1 only
        // after an append.
        if (index == lastAttribute && Ranges.last().start + Ranges.last().length == from) {
          Ranges.last().length = to - Ranges.last().start;
        } else {
          Ranges.append({from, to - from, Formats[index]});
          lastAttribute = index;
        }
      }
    }
    Syn.Next();
  }
  // Each fold open adds one to the depth and each close takes one away; the depth never drops
  // below 0.
  for (const TOrvelFoldEvent& e : Syn.FoldEvents()) depth = e.Open ? depth + 1 : std::max(0, depth - 1);
  // Depth is capped at 0x7FFFFF before it is packed with the range into the block state.
  block.setUserState(OrvelBlockState(Syn.GetRange(), std::min(depth, 0x7FFFFF)));

  QTextLayout* layout = block.layout();
  // Formats are set and the block relaid out only when they differ, so rescanning unchanged lines
  // costs no layout work.
  if (layout->formats() != Ranges) {
    layout->setFormats(Ranges);
    Document->markContentsDirty(block.position(), block.length());
  }
}

// ---------------------------------------------------------------------------
// Fold gutter

class TCodeEditorGutter : public QWidget {
 public:
  explicit TCodeEditorGutter(TCodeEditor* editor) : QWidget(editor), Editor(editor) { setObjectName("FoldGutter"); }
  QSize sizeHint() const override { return {Editor->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { Editor->PaintGutter(event); }
  void mousePressEvent(QMouseEvent* event) override {
    // Only the click's height matters: it selects the line under it, and ToggleFold does nothing
    // unless that line starts a fold.
    QTextCursor c = Editor->cursorForPosition(QPoint(0, static_cast<int>(event->position().y())));
    Editor->ToggleFold(c.blockNumber());
  }

 private:
  TCodeEditor* Editor;
};

// ---------------------------------------------------------------------------
// Editor

TCodeEditor::TCodeEditor(TKind kind, QWidget* parent)
    : QPlainTextEdit(parent),
      EditorKind(kind),
      Highlighter(new TOrvelSyntaxHighlighter(document())),
      Gutter(new TCodeEditorGutter(this)) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  QFont font("Courier New", 10);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  setFont(font);
  // Leaves a strip on the left one line height wide, which the gutter covers.
  setViewportMargins(GutterWidth(), 0, 0, 0);
  // updateRequest tells the gutter to scroll with the text or to repaint the strip it needs.
  connect(this, &QPlainTextEdit::updateRequest, this, &TCodeEditor::UpdateGutter);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // Each edit is stored at once, except while FillFromSource is loading or the store is
    // suspended.
    if (!Filling && !StoreSuspended) StoreText();
  });
  BuildMenu();
}

TCodeEditor::~TCodeEditor() = default;

// The module is kept as a function, so each store looks up the target again. When it returns null,
// StoreText does nothing.
void TCodeEditor::SetStoreTarget(TSongEngine* song, std::function<TCodeData*()> module, IEngineLock* lock) {
  Song = song;
  Module = std::move(module);
  Lock = lock;
}

void TCodeEditor::FillFromSource(std::string_view source) {
  // Filling keeps the load from being stored back. Clearing the undo stacks keeps undo from
  // stepping back past the loaded text.
  Filling = true;
  const std::u16string text = SourceToEditorText(source);
  setPlainText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  document()->clearUndoRedoStacks();
  Filling = false;
}

void TCodeEditor::StoreText() {
  TCodeData* module = Module ? Module() : nullptr;
  if (!module) return;
  const QString text = toPlainText();
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size()));
  StoreModuleSource(Song, module, EditorTextToSource(units), Lock);
}

namespace {
// Names holds one entry per editor kind, in the order instrument, global, shared; a null name
// leaves the item out of that editor.
struct TMenuItem {
  const char* Caption;
  const char* Shortcut;
  const char* Names[3];  // instrument, global, shared menu
  bool SeparatorAfter;
};
constexpr TMenuItem kMenuItems[] = {
    {"&Undo", "Ctrl+Z", {"Undo2", "Undo1", "Undo3"}, false},
    {"&Redo", "Ctrl+Shift+Z", {"Redo2", "Redo1", "Redo3"}, true},
    {"Cu&t", "Ctrl+X", {"Cut2", "Cut1", "Cut3"}, false},
    {"&Copy", "Ctrl+C", {"Copy2", "Copy1", "Copy3"}, false},
    {"&Paste", "Ctrl+V", {"Paste2", "Paste1", "Paste3"}, false},
    {"&Delete", "Ctrl+Del", {"Delete2", "Delete1", "Delete3"}, true},
    {"&Select all", "Ctrl+A", {"Selectall2", "SelectAll1", "Selectall3"}, false},
    {"&Unselect all ", "Ctrl+Shift+A", {"Unselectall2", "UnselectAll1", "Unselectall3"}, true},
    {"&Find", "Ctrl+F", {"Find1", "Find2", "Find3"}, false},
    {"Repl&ace", "Ctrl+H", {"Replace1", "Replace2", "Replace3"}, false},
    {"&Search again ", "F3", {"SearchAgain1", "Searchagain2", "SearchAgain3"}, true},
    {"&Go to line number", "Ctrl+G", {"Gotolinenumber1", "Gotolinenumber2", "Gotolinenumber3"}, true},
    {"&Compile", "F9", {"Compile2", "Compile1", nullptr}, true},
    {"Change f&ont", "Ctrl+Shift+F", {"ChangeFont2", "ChangeFont1", "ChangeFont3"}, false},
};
}  // namespace

void TCodeEditor::BuildMenu() {
  const int column = EditorKind == TKind::Instrument ? 0 : EditorKind == TKind::Global ? 1 : 2;
  Menu = new QMenu(this);
  Menu->setObjectName(EditorKind == TKind::Instrument ? "PopupMenuSynthEditor"
                      : EditorKind == TKind::Global   ? "PopupMenuGlobalEditor"
                                                      : "PopupMenuSharedEditor");
  // Handlers pair with kMenuItems by index, so both lists must keep the same order and length.
  const std::function<void()> handlers[] = {
      [this] { undo(); },
      [this] { redo(); },
      [this] { cut(); },
      [this] { copy(); },
      [this] { paste(); },
      [this] { textCursor().removeSelectedText(); },
      [this] { selectAll(); },
      [this] {
        QTextCursor c = textCursor();
        c.clearSelection();
        setTextCursor(c);
      },
      [this] { emit FindRequested(); },
      [this] { emit ReplaceRequested(); },
      [this] { emit SearchAgainRequested(); },
      [this] { emit GoToLineRequested(); },
      [this] { emit CompileRequested(); },
      [this] { emit ChangeFontRequested(); },
  };
  for (std::size_t i = 0; i < std::size(kMenuItems); ++i) {
    const TMenuItem& item = kMenuItems[i];
    // Skipped items keep their index, so the handler pairing still holds.
    if (!item.Names[column]) continue;
    QAction* action = Menu->addAction(QString::fromUtf8(item.Caption));
    action->setObjectName(item.Names[column]);
    action->setShortcut(QKeySequence(QString::fromLatin1(item.Shortcut)));
    // Three editors share the keys: each reaches only its own editor.
    action->setShortcutContext(Qt::WidgetShortcut);
    // Adding the action to the editor as well makes its shortcut work while the menu is closed.
    addAction(action);
    connect(action, &QAction::triggered, this, handlers[i]);
    if (item.SeparatorAfter) Menu->addSeparator();
  }
  connect(Menu, &QMenu::aboutToShow, this, &TCodeEditor::UpdateMenuItems);
  // The keys must work whatever the menu showed last.
  connect(Menu, &QMenu::aboutToHide, this, [this] {
    // Undo and the other items may have been disabled for the last menu display; they are enabled
    // again so their keys still work.
    for (QAction* a : actions()) a->setEnabled(true);
  });
}

// Finds an item by its object name among the editor's actions, or returns nullptr.
QAction* TCodeEditor::Action(const char* objectName) const {
  for (QAction* a : actions())
    if (a->objectName() == QLatin1String(objectName)) return a;
  return nullptr;
}

void TCodeEditor::UpdateMenuItems() {
  const bool selected = textCursor().hasSelection();
  // Matches on name prefixes across all three naming schemes. Items such as Find, Compile and
  // Change font are never disabled here.
  for (QAction* a : actions()) {
    const QString name = a->objectName();
    if (name.startsWith("Undo"))
      a->setEnabled(document()->isUndoAvailable());
    else if (name.startsWith("Redo"))
      a->setEnabled(document()->isRedoAvailable());
    else if (name.startsWith("Cut") || name.startsWith("Copy") || name.startsWith("Delete") ||
             name.startsWith("Unselect", Qt::CaseInsensitive))
      a->setEnabled(selected);
    else if (name.startsWith("Paste"))
      a->setEnabled(canPaste());
    else if (name.startsWith("Select", Qt::CaseInsensitive))
      a->setEnabled(document()->blockCount() >= 1);
  }
}

void TCodeEditor::contextMenuEvent(QContextMenuEvent* event) { Menu->exec(event->globalPos()); }

bool TCodeEditor::event(QEvent* e) {
  // The editor claims keys like Ctrl+Z and Ctrl+Delete for itself; let the
  // menu's shortcuts have them, so each key does what its item says.
  if (e->type() == QEvent::ShortcutOverride) {
    // When an enabled action owns the pressed key, the event is ignored and reported as handled,
    // so the editor gives up the key and the action's shortcut fires.
    auto* key = static_cast<QKeyEvent*>(e);
    const QKeySequence pressed(key->keyCombination());
    for (QAction* a : actions()) {
      if (a->isEnabled() && a->shortcut() == pressed) {
        e->ignore();
        return true;
      }
    }
  }
  return QPlainTextEdit::event(e);
}

// ---- folding

bool TCodeEditor::IsFoldStart(int blockNumber) const {
  // The last block is never a fold start, because there is nothing after it to hide.
  const QTextBlock block = document()->findBlockByNumber(blockNumber);
  if (!block.isValid() || !block.next().isValid()) return false;
  const int start = OrvelStateDepth(block.previous().isValid() ? block.previous().userState() : 0);
  // Example: the previous line ends at depth 1 and this one at depth 2, so a fold starts here.
  return OrvelStateDepth(block.userState()) > start;
}

void TCodeEditor::ToggleFold(int blockNumber) {
  if (!IsFoldStart(blockNumber)) return;
  const QTextBlock first = document()->findBlockByNumber(blockNumber);
  const int depth = OrvelStateDepth(first.previous().isValid() ? first.previous().userState() : 0);
  // Whether the next line is visible decides the direction, so one click folds and the next
  // unfolds.
  const bool hide = first.next().isVisible();
  // The fold's body: the following lines that end still inside it; the line
  // that closes it stays visible.
  for (QTextBlock b = first.next(); b.isValid() && OrvelStateDepth(b.userState()) > depth; b = b.next()) {
    b.setVisible(!hide);
    b.setLineCount(hide ? 0 : 1);
  }
  // Everything from the fold line to the end is relaid out, because the positions of all later
  // lines shift.
  document()->markContentsDirty(first.position(), document()->characterCount() - first.position());
  viewport()->update();
  Gutter->update();
}

// One line height, which also sizes the fold box in PaintGutter.
int TCodeEditor::GutterWidth() const { return fontMetrics().height(); }

void TCodeEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect r = contentsRect();
  // The gutter sits over the left viewport margin and must be placed again after every resize.
  Gutter->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
}

void TCodeEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // A new font changes the line height, so both the margin and the gutter width follow it.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    const QRect r = contentsRect();
    Gutter->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
  }
}

void TCodeEditor::UpdateGutter(const QRect& rect, int dy) {
  // A scroll moves the gutter's pixels; any other update repaints only the matching strip.
  if (dy)
    Gutter->scroll(0, dy);
  else
    Gutter->update(0, rect.y(), Gutter->width(), rect.height());
}

void TCodeEditor::PaintGutter(QPaintEvent* event) {
  QPainter painter(Gutter);
  painter.fillRect(event->rect(), palette().window());
  // The box is half a line high, but never less than 5 pixels.
  const int size = std::max(5, fontMetrics().height() / 2);
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    if (!block.isVisible()) continue;
    const QRectF geometry = blockBoundingGeometry(block).translated(contentOffset());
    // Blocks below the repaint area end the loop; hidden blocks are skipped without stopping it.
    if (geometry.top() > event->rect().bottom()) break;
    if (!IsFoldStart(block.blockNumber())) continue;
    const int x = (Gutter->width() - size) / 2;
    const int y = static_cast<int>(geometry.top() + (geometry.height() - size) / 2);
    painter.setPen(palette().text().color());
    painter.drawRect(x, y, size - 1, size - 1);
    // A minus sign marks an open fold; the vertical stroke turns it into a plus when the line
    // after it is hidden.
    painter.drawLine(x + 2, y + size / 2, x + size - 3, y + size / 2);
    if (!block.next().isVisible()) painter.drawLine(x + size / 2, y + 2, x + size / 2, y + size - 3);
  }
}

QRect TCodeEditor::CursorScreenRect() const {
  QTextCursor c = textCursor();
  // Measured at the start of the selection, mapped to global screen coordinates.
  c.setPosition(c.selectionStart());
  const QRect r = cursorRect(c);
  return QRect(viewport()->mapToGlobal(r.topLeft()), r.size());
}

TCodeData* InstrumentCodeModule(TSongEngine* song, std::int32_t current) {
  // current is 1-based. Only instruments whose Type is 8 or 9 yield their CodeData; any other
  // current gives nullptr.
  if (!song || current < 1 || current > kInstrumentCount) return nullptr;
  TSongInstrument& instrument = song->Instruments[current - 1];
  return instrument.Type == 8 || instrument.Type == 9 ? instrument.CodeData : nullptr;
}

void ShowInstrumentCode(TCodeEditor* editor, TSongEngine* song, std::int32_t current, IEngineLock* lock) {
  // The store target is set before the fill. The fill itself stores nothing, and an instrument
  // with no code module is shown read-only.
  editor->SetStoreTarget(
      song, [song, current] { return InstrumentCodeModule(song, current); }, lock);
  TCodeData* module = InstrumentCodeModule(song, current);
  editor->FillFromSource(ModuleSourceText(module));
  editor->setReadOnly(module == nullptr);
}

}  // namespace morvandelisk
