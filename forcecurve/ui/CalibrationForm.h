// The Calibration dialog (Options > Calibration...): a spring constant and a sensitivity that
// replace the files' own for every curve read from then on, as a row of the batch mode's
// calibration table does. An empty edit keeps the file's value.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvex::ui {

class TCalibrationForm : public QDialog {
    Q_OBJECT
  public:
    explicit TCalibrationForm(QWidget* parent = nullptr);

    // The values in effect (set by Apply): empty keeps the file's own.
    std::optional<double> SpringConstant; // N/m
    std::optional<double> Sensitivity;    // m/V

    // Reads the two edits: true when both are empty or numbers (a spring constant not zero, a
    // sensitivity above zero), which then take effect; otherwise problem says which is not, and
    // nothing changes.
    bool Apply(std::string& problem);
    // Writes the values in effect back into the edits (shortest round-trip form).
    void ShowValues();

    QLabel* SpringLabel = nullptr;
    QLineEdit* SpringEdit = nullptr;
    QLabel* SensitivityLabel = nullptr;
    QLineEdit* SensitivityEdit = nullptr;
    QLabel* NoteLabel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

} // namespace quorvex::ui
