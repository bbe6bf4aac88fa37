// One channel's panel on the channels page: mapping, enabled, panning.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <functional>

#include "app/core/ChannelSettingsLogic.h"
#include "platform/Locks.h"

namespace morvandelisk {

class TFormChannelSettings : public QWidget {
  Q_OBJECT

 public:
  explicit TFormChannelSettings(QWidget* parent = nullptr);

  platform::RecursiveLock* EngineLock = nullptr;
  TSongEngine* Song = nullptr;
  int ChannelIndex = 0;
  // Run after the enabled bit changed (the pattern editor's header shows it).
  std::function<void()> OnChannelEnabledChanged;

  void RefreshChannelSettings();

  void ComboBoxMappingChange();
  void CheckBoxEnabledClick();
  void CheckBoxPanningClick();
  void TrackBarPanningChange();
  void CheckBoxCenterClick();

  QGroupBox* GroupBoxMaster;
  QLabel* Label1;
  QComboBox* ComboBoxMapping;
  QCheckBox* CheckBoxEnabled;
  QLabel* Label2;
  QCheckBox* CheckBoxCenter;
  QCheckBox* CheckBoxPanning;
  QSlider* TrackBarPanning;

 private:
  void Store(TChannelControl control, int value);
};

// "Left 1" .. "Unused 2", index = channel type.
QStringList ChannelMappingNames();

}  // namespace morvandelisk
