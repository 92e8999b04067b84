#include "ui/CalibrationForm.h"

#include "curve/NumberFormat.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvex::ui {
namespace {

// An edit's value: empty, or a positive number that is wholly one.
bool ReadEdit(const QLineEdit& edit, std::optional<double>& value) {
    const std::string text = edit.text().trimmed().toStdString();
    value.reset();
    if (text.empty()) return true;
    double parsed = 0;
    if (ParseNumberPrefix(text, parsed) != text.size() || !std::isfinite(parsed) || !(parsed > 0))
        return false;
    value = parsed;
    return true;
}

} // namespace

TCalibrationForm::TCalibrationForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("CalibrationForm");
    setWindowTitle("Calibration");
    SpringLabel = new QLabel("Spring constant (N/m):", this);
    SpringEdit = new QLineEdit(this);
    SpringEdit->setObjectName("CalibrationSpringEdit");
    SensitivityLabel = new QLabel("Sensitivity (m/V):", this);
    SensitivityEdit = new QLineEdit(this);
    SensitivityEdit->setObjectName("CalibrationSensitivityEdit");
    NoteLabel = new QLabel("These values replace the files' own for every curve read from now "
                           "on; an empty field keeps the file's. A sensitivity applies to files "
                           "whose deflection is in volts.",
                           this);
    NoteLabel->setWordWrap(true);
    OkButton = new QPushButton("Ok", this);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    auto* grid = new QGridLayout;
    grid->addWidget(SpringLabel, 0, 0);
    grid->addWidget(SpringEdit, 0, 1);
    grid->addWidget(SensitivityLabel, 1, 0);
    grid->addWidget(SensitivityEdit, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(NoteLabel);
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

bool TCalibrationForm::Apply(std::string& problem) {
    std::optional<double> spring, sensitivity;
    // The spring constant follows the rule of --spring and the calibration table.
    const std::string springText = SpringEdit->text().trimmed().toStdString();
    if (!springText.empty()) {
        std::string why;
        spring = ReadSpringConstant(springText, why);
        if (!spring) {
            problem =
                "The spring constant \"" + SpringEdit->text().toStdString() + "\" " + why + ".";
            return false;
        }
    }
    if (!ReadEdit(*SensitivityEdit, sensitivity)) {
        problem = "The sensitivity \"" + SensitivityEdit->text().toStdString() +
                  "\" is not a positive number.";
        return false;
    }
    SpringConstant = spring;
    Sensitivity = sensitivity;
    return true;
}

void TCalibrationForm::ShowValues() {
    SpringEdit->setText(SpringConstant ? QString::fromStdString(FormatShortest(*SpringConstant))
                                       : QString());
    SensitivityEdit->setText(Sensitivity ? QString::fromStdString(FormatShortest(*Sensitivity))
                                         : QString());
}

} // namespace quorvex::ui
