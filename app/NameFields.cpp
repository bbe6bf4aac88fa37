#include "app/NameFields.h"

#include <QLineEdit>

#include <utility>

#include "app/core/NameText.h"

namespace morvandelisk {

TNameFieldValidator::TNameFieldValidator(std::size_t limit, std::function<QString()> stored, QObject* parent)
    : QValidator(parent), limit_(limit), stored_(std::move(stored)) {}

QValidator::State TNameFieldValidator::validate(QString& input, int& pos) const {
  // No edit: the field asks about its own text when it loses the focus,
  // which also happens while the window that owns the song is destroyed.
  if (input == last_) return Acceptable;
  const TNameEdit edit = FitNameEdit(stored_ ? stored_() : QString(), last_, input, pos, limit_);
  // A refused edit is undone by the field, which then holds last_ again.
  if (!edit.Accepted) return Invalid;
  input = edit.Text;
  pos = edit.Cursor;
  last_ = edit.Text;
  return Acceptable;
}

void LimitNameField(QLineEdit& field, std::size_t limit, std::function<QString()> stored) {
  // QLineEdit's own limit counts UTF-16 units and cuts a longer text set by
  // the program; the validator counts stored bytes and shows a stored name
  // whole.
  field.setMaxLength(32767);
  field.setValidator(new TNameFieldValidator(limit, std::move(stored), &field));
}

}  // namespace morvandelisk
