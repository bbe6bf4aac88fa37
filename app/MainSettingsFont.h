// The code editors' font in the settings: the part of the settings that
// needs Qt's font classes, kept beside the window so the settings file
// itself stays without them.
#pragma once

#include <QFont>

#include "app/core/MainSettings.h"

namespace morvandelisk {

// The code editors' font as the settings describe it: "fontpitch" 0 default,
// 1 variable, 2 fixed; "fontquality" 0 default, 1 draft, 2 proof,
// 3 non-antialiased, 4 antialiased, 5 ClearType, 6 ClearType natural.
QFont FontOfSettings(const TMainSettings& settings);
// A font chosen in the font dialog into the settings: family, size, styles
// and the pitch of the font it resolves to; the quality stays (the dialog
// offers none).
void StoreFontInSettings(const QFont& font, TMainSettings& settings);

}  // namespace morvandelisk
