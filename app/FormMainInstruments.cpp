// The main window's instruments page: the panel is built in FormCreate's
// wave-editor step and refreshed through InstrumentListBoxClick.
#include "app/FormMain.h"
#include "app/InstrumentPanel.h"

namespace morvandelisk {

void TFormMain::CreateInstrumentPanel() { InstrumentPanel = new TInstrumentPanel(*this); }

void TFormMain::InstrumentListBoxClick(QObject* /*sender*/) {
  if (InstrumentPanel) InstrumentPanel->InstrumentListBoxClick();
}

}  // namespace morvandelisk
