#pragma once
#include <QGroupBox>
#include <QString>

class QLineEdit;
class QRadioButton;

// How a job names its backup files: the default rule or a rule the user types. Reads and
// writes the job's namerule text.
class TWidgetNameRule : public QGroupBox {
    Q_OBJECT
public:
    explicit TWidgetNameRule(QWidget* parent = nullptr);

    // Shows a namerule text; an empty text changes nothing. A default rule keeps the
    // custom rule that the edit field holds.
    void SetRule(const QString& text);
    // The namerule text; a custom rule as it stands in the field.
    QString GetRule() const;

    // False with a message for a custom rule that is empty (or only blanks).
    bool Validate(QString& message) const;
    // Validate, and on failure the message in a box and the focus on the field.
    bool CheckInput();

    QRadioButton* rbdefault = nullptr;
    QRadioButton* rbcustom = nullptr;
    QLineEdit* edtcustom = nullptr;

private:
    void EnableCustom();
};
