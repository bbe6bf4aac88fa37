/*
 * Builds one channel's panel: a mapping combo, enabled and centre boxes, a panning box and a
 * panning slider from 0 to 15. Each control's change signal leads to a handler that writes the
 * value into the song through StoreChannelControl under the engine lock, and marks the song
 * modified only when that reports a change. RefreshChannelSettings copies the song's values back
 * into the controls. The owner sets Song, EngineLock and ChannelIndex; with no song or no lock,
 * the handlers write nothing.
 */
#include "app/FormChannelSettings.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include <mutex>

namespace morvandelisk {

QStringList ChannelMappingNames() {
  QStringList names;
  // A name's position in the list is the value stored for the mapping. Left 1..8 are 0..7, Right
  // 1..8 are 8..15, Adlib 1..9 are 16..24, Adlib Drum 1..5 are 25..29, and Unused 1 and 2 are 30
  // and 31, for 32 names in all.
  for (int i = 1; i <= 8; ++i) names << QStringLiteral("Left %1").arg(i);
  for (int i = 1; i <= 8; ++i) names << QStringLiteral("Right %1").arg(i);
  for (int i = 1; i <= 9; ++i) names << QStringLiteral("Adlib %1").arg(i);
  for (int i = 1; i <= 5; ++i) names << QStringLiteral("Adlib Drum %1").arg(i);
  names << QStringLiteral("Unused 1") << QStringLiteral("Unused 2");
  return names;
}

TFormChannelSettings::TFormChannelSettings(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  GroupBoxMaster = new QGroupBox(this);
  GroupBoxMaster->setObjectName(QStringLiteral("GroupBoxMaster"));
  outer->addWidget(GroupBoxMaster);
  auto* grid = new QGridLayout(GroupBoxMaster);
  // Tight: sixteen panels side by side and two rows of them fit a 1920x1080
  // screen.
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setVerticalSpacing(1);
  Label1 = new QLabel(QStringLiteral("Mapping"), GroupBoxMaster);
  ComboBoxMapping = new QComboBox(GroupBoxMaster);
  ComboBoxMapping->setObjectName(QStringLiteral("ComboBoxMapping"));
  ComboBoxMapping->addItems(ChannelMappingNames());
  CheckBoxEnabled = new QCheckBox(QStringLiteral("Enabled"), GroupBoxMaster);
  CheckBoxEnabled->setObjectName(QStringLiteral("CheckBoxEnabled"));
  Label2 = new QLabel(QStringLiteral("Panning"), GroupBoxMaster);
  CheckBoxCenter = new QCheckBox(QStringLiteral("Center"), GroupBoxMaster);
  CheckBoxCenter->setObjectName(QStringLiteral("CheckBoxCenter"));
  CheckBoxPanning = new QCheckBox(GroupBoxMaster);
  CheckBoxPanning->setObjectName(QStringLiteral("CheckBoxPanning"));
  TrackBarPanning = new QSlider(Qt::Horizontal, GroupBoxMaster);
  TrackBarPanning->setObjectName(QStringLiteral("TrackBarPanning"));
  TrackBarPanning->setRange(0, 15);
  TrackBarPanning->setValue(7);
  grid->addWidget(Label1, 0, 0, 1, 2);
  grid->addWidget(ComboBoxMapping, 1, 0, 1, 2);
  grid->addWidget(CheckBoxEnabled, 2, 0, 1, 2);
  grid->addWidget(Label2, 3, 0, 1, 2);
  grid->addWidget(CheckBoxCenter, 4, 0, 1, 2);
  grid->addWidget(CheckBoxPanning, 5, 0);
  grid->addWidget(TrackBarPanning, 5, 1);

  // Connected only after the combo was filled and the slider set to 7, so building the panel
  // writes nothing into a song.
  connect(ComboBoxMapping, &QComboBox::currentIndexChanged, this, [this] { ComboBoxMappingChange(); });
  connect(CheckBoxEnabled, &QCheckBox::toggled, this, [this] { CheckBoxEnabledClick(); });
  connect(CheckBoxPanning, &QCheckBox::toggled, this, [this] { CheckBoxPanningClick(); });
  connect(TrackBarPanning, &QSlider::valueChanged, this, [this] { TrackBarPanningChange(); });
  connect(CheckBoxCenter, &QCheckBox::toggled, this, [this] { CheckBoxCenterClick(); });
}

void TFormChannelSettings::RefreshChannelSettings() {
  if (!Song) return;
  const TChannelControls c = ChannelControlsOf(*Song, ChannelIndex);
  // Each handler compares with the song, so setting the controls writes nothing.
  ComboBoxMapping->setCurrentIndex(c.Mapping);
  CheckBoxEnabled->setChecked(c.Enabled);
  CheckBoxPanning->setChecked(c.Panning);
  TrackBarPanning->setValue(c.Position);
  CheckBoxCenter->setChecked(c.Center);
}

void TFormChannelSettings::Store(TChannelControl control, int value) {
  if (!Song || !EngineLock) return;
  // The lock is held only while StoreChannelControl runs and Modified is set, and is released on
  // return.
  std::lock_guard lock(*EngineLock);
  if (StoreChannelControl(*Song, ChannelIndex, control, value)) Song->Modified = kTrue;
}

void TFormChannelSettings::ComboBoxMappingChange() {
  // A combo with no selection reports -1, and that is never stored.
  if (ComboBoxMapping->currentIndex() >= 0) Store(TChannelControl::Mapping, ComboBoxMapping->currentIndex());
}

void TFormChannelSettings::CheckBoxEnabledClick() {
  if (!Song) return;
  // The enabled bit is read before and after the store, so OnChannelEnabledChanged runs only when
  // the song's bit really changed. Setting the box to the value the song already has, as
  // RefreshChannelSettings does, calls nothing.
  const bool before = ChannelControlsOf(*Song, ChannelIndex).Enabled;
  Store(TChannelControl::Enabled, CheckBoxEnabled->isChecked());
  if (before != ChannelControlsOf(*Song, ChannelIndex).Enabled && OnChannelEnabledChanged) OnChannelEnabledChanged();
}

void TFormChannelSettings::CheckBoxPanningClick() { Store(TChannelControl::Panning, CheckBoxPanning->isChecked()); }
void TFormChannelSettings::TrackBarPanningChange() { Store(TChannelControl::Position, TrackBarPanning->value()); }
void TFormChannelSettings::CheckBoxCenterClick() { Store(TChannelControl::Center, CheckBoxCenter->isChecked()); }

}  // namespace morvandelisk
