#include "OptionsForm.h"

#include "FormFont.h"

#include "ForceCurve.h"
#include "NumberFormat.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

namespace quorvex::ui {

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      SpringConstant(DefaultSpringConstant) {
    setFont(FormFont());
    setObjectName("OptionsForm");
    setWindowTitle("Parameters");
    setFixedSize(222, 244);
    move(125, 121);

    Label1 = new QLabel("Spring Constant:", this);
    Label1->move(8, 32);
    Label1->setFont(FittingFont(font(), Label1->text(), 88 - 8 - 2)); // left of SpringEdit
    Label1->adjustSize();

    SpringEdit = new QLineEdit(QString::fromStdString(FormatFixed(SpringConstant, 3)), this);
    SpringEdit->setGeometry(88, 24, 57, 21);

    Label2 = new QLabel("N/m", this);
    Label2->move(152, 32);
    Label2->adjustSize();

    MethodRadioGroup = new QGroupBox("Default Method", this);
    MethodRadioGroup->setGeometry(16, 56, 177, 89);
    GradientItem = new QRadioButton("Gradient", MethodRadioGroup);
    GradientItem->setGeometry(8, 22, 161, 17);
    SimplexItem = new QRadioButton("Simplex", MethodRadioGroup);
    SimplexItem->setGeometry(8, 52, 161, 17);
    methodItems_ = new QButtonGroup(this);
    methodItems_->addButton(GradientItem, 0);
    methodItems_->addButton(SimplexItem, 1);
    GradientItem->setChecked(true);

    DoubleFsCheckBox = new QCheckBox("Show Double FS", this);
    DoubleFsCheckBox->setGeometry(16, 160, 97, 17);
    DoubleFsCheckBox->setChecked(true);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    DoubleFsCheckBox->setFont(
        FittingFont(font(), DoubleFsCheckBox->text(), DoubleFsCheckBox->width() - indicator - 2));

    OkButton = new QPushButton("Ok", this);
    OkButton->setGeometry(72, 192, 75, 25);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
}

int TOptionsForm::MethodIndex() const {
    return methodItems_->checkedId() == 1 ? 1 : 0;
}

void TOptionsForm::SetMethodIndex(int index) {
    (index == 1 ? SimplexItem : GradientItem)->setChecked(true);
}

} // namespace quorvex::ui
