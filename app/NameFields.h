// Name fields that hold no more than the song stores of them: a field's
// limit counts the bytes a typed name takes when it is stored, so what the
// field shows is what is saved, and the song's own name is shown whole even
// where it is longer than a typed one may be (FitNameEdit).
#pragma once

#include <QString>
#include <QValidator>

#include <cstddef>
#include <functional>

class QLineEdit;

namespace morvandelisk {

class TNameFieldValidator final : public QValidator {
 public:
  // `stored`: the song's own text for the field, read at each edit.
  TNameFieldValidator(std::size_t limit, std::function<QString()> stored, QObject* parent);
  State validate(QString& input, int& pos) const override;

 private:
  std::size_t limit_;
  std::function<QString()> stored_;
  // The text the field held before the edit being validated.
  mutable QString last_;
};

// Replaces the field's character limit by the byte limit of its name.
void LimitNameField(QLineEdit& field, std::size_t limit, std::function<QString()> stored);

}  // namespace morvandelisk
