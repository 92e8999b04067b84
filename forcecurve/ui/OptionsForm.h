// The Parameters dialog: the spring constant, the default fit method and "Show Double FS". The
// settings live in its controls and in SpringConstant for the length of the run.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorvex::ui {

class TOptionsForm : public QDialog {
    Q_OBJECT
  public:
    explicit TOptionsForm(QWidget* parent = nullptr);

    float SpringConstant; // N/m

    // The selected item of MethodRadioGroup: one item per choosable fit method, in the order of
    // the method table (0 "Gradient", 1 "Simplex", 2 "Global").
    int MethodIndex() const;
    void SetMethodIndex(int index);
    // The method table's row of the selected item.
    std::uint8_t Method() const;
    // The user picked a method (clicked an item, or SetMethodIndex): from then on every curve
    // is fitted by it; until then a calibrated curve gets its own default (fits/Methods.h).
    bool MethodPicked() const { return methodPicked_; }

    QLabel* Label1 = nullptr;
    QLineEdit* SpringEdit = nullptr;
    QLabel* Label2 = nullptr;
    QGroupBox* MethodRadioGroup = nullptr;
    QRadioButton* GradientItem = nullptr;
    QRadioButton* SimplexItem = nullptr;
    QRadioButton* GlobalItem = nullptr;
    std::vector<QRadioButton*> MethodItems; // every item, in the order of the method table
    QCheckBox* DoubleFsCheckBox = nullptr;
    QPushButton* OkButton = nullptr;

  signals:
    // A method was picked (an item clicked, or SetMethodIndex).
    void MethodChosen();

  private:
    QButtonGroup* methodItems_ = nullptr;
    bool methodPicked_ = false;
};

} // namespace quorvex::ui
