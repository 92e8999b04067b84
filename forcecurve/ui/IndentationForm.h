// Options > Indentation...: the contact model (or none), its geometry, the Poisson ratio, the
// contact-point estimator and the weight, from the model and estimator tables. The Analysis
// window's Curve tab fits the loaded curve's approach with them.
#pragma once

#include "fits/Indentation.h"
#include "fits/Viscoelastic.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace quorvex::ui {

class IndentationForm : public QDialog {
    Q_OBJECT
  public:
    explicit IndentationForm(QWidget* parent = nullptr);

    // The settings the fields give; Model null for "none". Fields that are not numbers, or out
    // of range, keep the value they had.
    fits::IndentSettings Settings() const;
    void SetSettings(const fits::IndentSettings& settings);
    // The power-law viscoelastic fit: on or off, and t0 (s, kept where the field is no positive
    // number).
    fits::ViscoSettings Viscoelastic() const;
    void SetViscoelastic(const fits::ViscoSettings& settings);

    QComboBox* ModelBox = nullptr;     // "none", then the model table's names
    QComboBox* EstimatorBox = nullptr; // the estimator table's keys
    QLineEdit* RadiusEdit = nullptr;   // m
    QLineEdit* AngleEdit = nullptr;    // degrees
    QLineEdit* PoissonEdit = nullptr;
    QLineEdit* WeightEdit = nullptr;  // m, 0 unweighted
    QPushButton* ViscoBox = nullptr;  // power-law viscoelastic fit, a checkable toggle
    QLineEdit* ViscoT0Edit = nullptr; // s

  private:
    fits::IndentSettings settings_;
    fits::ViscoSettings visco_;
};

} // namespace quorvex::ui
