#include "ui/OptionsForm.h"

#include "fits/Methods.h"

#include "ui/FormFont.h"

#include "curve/ForceCurve.h"
#include "curve/NumberFormat.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>

namespace quorvex::ui {

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      SpringConstant(DefaultSpringConstant) {
    setFont(FormFont());
    setObjectName("OptionsForm");
    setWindowTitle("Parameters");
    // The group box was laid out for two items, 30 px apart; each item beyond them grows the group
    // box, and moves what lies below it and the dialog's bottom edge, by that pitch, so every
    // margin stays as it was.
    const std::vector<std::uint8_t> methods = ParameterMethods();
    const int grow = 30 * std::max(0, static_cast<int>(methods.size()) - 2);
    setFixedSize(222, 244 + grow);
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
    MethodRadioGroup->setGeometry(16, 56, 177, 89 + grow);
    methodItems_ = new QButtonGroup(this);
    for (std::size_t k = 0; k < methods.size(); ++k) {
        auto* item = new QRadioButton(
            QString::fromLatin1(Methods()[methods[k]].Name.data(),
                                static_cast<int>(Methods()[methods[k]].Name.size())),
            MethodRadioGroup);
        item->setGeometry(8, 22 + 30 * static_cast<int>(k), 161, 17);
        methodItems_->addButton(item, static_cast<int>(k));
        MethodItems.push_back(item);
    }
    GradientItem = MethodItems.at(0);
    SimplexItem = MethodItems.at(1);
    GlobalItem = MethodItems.at(2);
    GradientItem->setChecked(true);
    connect(methodItems_, &QButtonGroup::idClicked, this, [this](int) {
        methodPicked_ = true;
        emit MethodChosen();
    });

    DoubleFsCheckBox = new QCheckBox("Show Double FS", this);
    DoubleFsCheckBox->setGeometry(16, 160 + grow, 97, 17);
    DoubleFsCheckBox->setChecked(true);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    DoubleFsCheckBox->setFont(
        FittingFont(font(), DoubleFsCheckBox->text(), DoubleFsCheckBox->width() - indicator - 2));

    OkButton = new QPushButton("Ok", this);
    OkButton->setGeometry(72, 192 + grow, 75, 25);
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
}

int TOptionsForm::MethodIndex() const {
    const int checked = methodItems_->checkedId();
    return checked > 0 && checked < static_cast<int>(MethodItems.size()) ? checked : 0;
}

void TOptionsForm::SetMethodIndex(int index) {
    methodPicked_ = true;
    const bool inRange = index > 0 && index < static_cast<int>(MethodItems.size());
    MethodItems[inRange ? static_cast<std::size_t>(index) : 0]->setChecked(true);
    emit MethodChosen();
}

std::uint8_t TOptionsForm::Method() const {
    return ParameterMethods()[static_cast<std::size_t>(MethodIndex())];
}

} // namespace quorvex::ui
