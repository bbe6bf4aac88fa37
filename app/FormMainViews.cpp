// The main window's controls around its monitoring views: the peak meter's
// menu and the spectrum page's frequency and level limits. Their logic is in
// app/core/MonitorControls; this file wires it to the widgets.
#include <QActionGroup>
#include <QBoxLayout>
#include <QLocale>
#include <QResizeEvent>

#include <functional>

#include "app/FormMain.h"
#include "views/widgets/GLViewWidget.h"
#include "app/core/MonitorControls.h"

namespace morvandelisk {

namespace {

// A panel that reports its resizes (the splitter panel hands its size to
// its button).
class TResizePanel final : public QWidget {
 public:
  // Called after the base class has handled the resize, so the new size is already in place; an
  // empty function is skipped.
  std::function<void()> OnResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (OnResize) OnResize();
  }
};

// Builds one spectrum limit box from its spec: name, range and starting value. With keyboard
// tracking off, the value changes only when editing is finished, not on every key typed.
QDoubleSpinBox* SpectrumEdit(const TSpectrumEditSpec& spec) {
  auto* edit = new QDoubleSpinBox;
  edit->setObjectName(QString::fromLatin1(spec.Name));
  // Numbers in the C locale, whatever the user's.
  edit->setLocale(QLocale::c());
  edit->setDecimals(kSpectrumEditDecimals);
  edit->setRange(spec.Minimum, spec.Maximum);
  edit->setValue(spec.Value);
  edit->setKeyboardTracking(false);
  return edit;
}

}  // namespace

// Builds the meter's popup menu, then rebuilds the spectrum page: the view is taken out of the
// page's column and put back in a row with the level limits, over a row of frequency limits.
void TFormMain::CreateMonitorControls() {
  // The meter's menu, on the meter and on its label.
  PopupMenuMeter = new QMenu(this);
  PopupMenuMeter->setObjectName(QStringLiteral("PopupMenuMeter"));
  // Adds a checkable action to the menu and to its group, and connects it to a member handler
  // given as a pointer to member.
  auto item = [this](QActionGroup* group, const char* name, const QString& text, void (TFormMain::*handler)()) {
    QAction* action = PopupMenuMeter->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
  };
  // Two groups, so that one mode (Peak or RMS) and one scale (Linear or dB) are checked at a time
  // rather than one item overall.
  auto* mode = new QActionGroup(PopupMenuMeter);
  auto* scale = new QActionGroup(PopupMenuMeter);
  MeterPeak1 = item(mode, "MeterPeak1", QStringLiteral("Peak"), &TFormMain::MeterPeak1Click);
  MeterRMS1 = item(mode, "MeterRMS1", QStringLiteral("RMS"), &TFormMain::MeterRMS1Click);
  PopupMenuMeter->addSeparator();
  MeterLinear1 = item(scale, "MeterLinear1", QStringLiteral("Linear"), &TFormMain::MeterLinear1Click);
  MeterdB1 = item(scale, "MeterdB1", QStringLiteral("dB"), &TFormMain::MeterdB1Click);
  // The checks are set from State each time the menu opens, so they follow changes made anywhere
  // else.
  connect(PopupMenuMeter, &QMenu::aboutToShow, this, [this] { PopupMenuMeterPopup(); });
  // The label keeps the width of its widest text: the button row (and with
  // it the window's minimum width) does not jump as the levels change.
  sLabelPeakMeterValues->setMinimumWidth(
      sLabelPeakMeterValues->fontMetrics().horizontalAdvance(QStringLiteral("-120.00 dB")) + 4);
  // The meter view and its label share one menu; a missing view is skipped.
  for (QWidget* w :
       {static_cast<QWidget*>(OpenGLControls[kPeakMeterView]), static_cast<QWidget*>(sLabelPeakMeterValues)}) {
    if (!w) continue;
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(w, &QWidget::customContextMenuRequested, this,
            [this, w](const QPoint& at) { PopupMenuMeter->popup(w->mapToGlobal(at)); });
  }

  // The spectrum page: the view with the level limits beside it (hidden at
  // first, shown and hidden by a narrow button), the frequency limits below.
  QWidget* page = sTabSheetTopMasterSpectrumAnalyzer;
  TGLViewWidget* view = OpenGLControls[kSpectrumAnalyzerView];
  auto* column = qobject_cast<QVBoxLayout*>(page->layout());
  // If the page has no vertical layout or no view, the spin boxes stay null, and
  // ApplyMonitorControls then keeps the defaults.
  if (!column || !view) return;
  column->removeWidget(view);

  sDecimalSpinEditMasterSpectrumAnalyzerMinHz = SpectrumEdit(kSpectrumMinHzEdit);
  sDecimalSpinEditMasterSpectrumAnalyzerMaxHz = SpectrumEdit(kSpectrumMaxHzEdit);
  sDecimalSpinEditMasterSpectrumAnalyzerMaxdB = SpectrumEdit(kSpectrumMaxdBEdit);
  sDecimalSpinEditMasterSpectrumAnalyzerMindB = SpectrumEdit(kSpectrumMindBEdit);

  // The narrow panel is 14 pixels wide; its button fills it through OnResize, which calls the
  // resize handler below.
  auto* splitter = new TResizePanel;
  splitter->setObjectName(QStringLiteral("sPanelMasterSpectrumAnalyzerMinMaxdBSplitter"));
  splitter->setFixedWidth(14);
  sPanelMasterSpectrumAnalyzerMinMaxdBSplitter = splitter;
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter = new QPushButton(splitter);
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter->setObjectName(
      QStringLiteral("sButtonMasterSpectrumAnalyzerMinMaxdBSplitter"));
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter->setText(QString::fromLatin1(MinMaxdBSplitterCaption(false)));
  // The toggle button never takes keyboard focus.
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter->setFocusPolicy(Qt::NoFocus);
  splitter->OnResize = [this] { sPanelMasterSpectrumAnalyzerMinMaxdBSplitterResize(); };
  connect(sButtonMasterSpectrumAnalyzerMinMaxdBSplitter, &QPushButton::clicked, this,
          [this] { sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick(); });

  // The level limits panel starts hidden; the splitter button shows and hides it.
  sPanelMasterSpectrumAnalyzerMinMaxdB = new QWidget;
  sPanelMasterSpectrumAnalyzerMinMaxdB->setObjectName(QStringLiteral("sPanelMasterSpectrumAnalyzerMinMaxdB"));
  auto* levels = new QVBoxLayout(sPanelMasterSpectrumAnalyzerMinMaxdB);
  levels->setContentsMargins(4, 0, 4, 0);
  levels->addWidget(new QLabel(QString::fromLatin1(kSpectrumMaxdBEdit.Caption)));
  levels->addWidget(sDecimalSpinEditMasterSpectrumAnalyzerMaxdB);
  levels->addStretch(1);
  levels->addWidget(new QLabel(QString::fromLatin1(kSpectrumMindBEdit.Caption)));
  levels->addWidget(sDecimalSpinEditMasterSpectrumAnalyzerMindB);
  sPanelMasterSpectrumAnalyzerMinMaxdB->setVisible(false);

  // Only the view stretches, so the splitter and level panel keep their own widths at the right.
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(view, 1);
  row->addWidget(sPanelMasterSpectrumAnalyzerMinMaxdBSplitter);
  row->addWidget(sPanelMasterSpectrumAnalyzerMinMaxdB);
  auto* frequencies = new QHBoxLayout;
  frequencies->setContentsMargins(4, 2, 4, 2);
  frequencies->addWidget(new QLabel(QString::fromLatin1(kSpectrumMinHzEdit.Caption)));
  frequencies->addWidget(sDecimalSpinEditMasterSpectrumAnalyzerMinHz);
  frequencies->addSpacing(12);
  frequencies->addWidget(new QLabel(QString::fromLatin1(kSpectrumMaxHzEdit.Caption)));
  frequencies->addWidget(sDecimalSpinEditMasterSpectrumAnalyzerMaxHz);
  frequencies->addStretch(1);
  // The view's row gets the page's spare height, and the frequency row keeps its natural height
  // below it.
  column->addLayout(row, 1);
  column->addLayout(frequencies);
}

void TFormMain::PopupMenuMeterPopup() {
  const TMeterMenuChecks checks = MeterMenuChecks(State);
  MeterPeak1->setChecked(checks.Peak);
  MeterRMS1->setChecked(checks.RMS);
  MeterLinear1->setChecked(checks.Linear);
  MeterdB1->setChecked(checks.dB);
}

void TFormMain::MeterPeak1Click() { MeterMenuChoose(State, MonitorViews.get(), TMeterMenuItem::Peak); }
void TFormMain::MeterRMS1Click() { MeterMenuChoose(State, MonitorViews.get(), TMeterMenuItem::RMS); }
void TFormMain::MeterLinear1Click() { MeterMenuChoose(State, MonitorViews.get(), TMeterMenuItem::Linear); }
void TFormMain::MeterdB1Click() { MeterMenuChoose(State, MonitorViews.get(), TMeterMenuItem::dB); }

// isVisibleTo the tab page is used rather than isVisible, so the toggle still reads the panel's
// own state when the page itself is hidden. Example: panel hidden, so visible becomes true, the
// panel is shown, and the caption becomes MinMaxdBSplitterCaption(true).
void TFormMain::sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick() {
  const bool visible = !sPanelMasterSpectrumAnalyzerMinMaxdB->isVisibleTo(sTabSheetTopMasterSpectrumAnalyzer);
  sPanelMasterSpectrumAnalyzerMinMaxdB->setVisible(visible);
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter->setText(QString::fromLatin1(MinMaxdBSplitterCaption(visible)));
}

// Keeps the button covering the whole contents rectangle of the narrow panel after each resize.
void TFormMain::sPanelMasterSpectrumAnalyzerMinMaxdBSplitterResize() {
  const QRect r = sPanelMasterSpectrumAnalyzerMinMaxdBSplitter->contentsRect();
  sButtonMasterSpectrumAnalyzerMinMaxdBSplitter->setGeometry(r);
}

void TFormMain::ApplyMonitorControls(TMonitorInputs& inputs) const {
  if (!sDecimalSpinEditMasterSpectrumAnalyzerMinHz) return;  // the defaults of TMonitorInputs
  // The four limits are passed in the order minimum Hz, maximum Hz, minimum dB, maximum dB.
  morvandelisk::ApplyMonitorControls(inputs, State, sDecimalSpinEditMasterSpectrumAnalyzerMinHz->value(),
                                     sDecimalSpinEditMasterSpectrumAnalyzerMaxHz->value(),
                                     sDecimalSpinEditMasterSpectrumAnalyzerMindB->value(),
                                     sDecimalSpinEditMasterSpectrumAnalyzerMaxdB->value());
}

}  // namespace morvandelisk
